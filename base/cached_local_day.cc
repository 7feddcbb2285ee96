/*
 * Answers calendar and file-name queries from one stored day while Covers accepts the moment;
 * otherwise Refill converts it and decides whether its day can be stored. Queries change the
 * stored day without a lock, so threads sharing an object must take turns.
 */
#include "base/cached_local_day.h"

#include "base/local_calendar.h"

namespace logpi {
namespace {

bool SameDate(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
           a.tm_isdst == b.tm_isdst && a.tm_gmtoff == b.tm_gmtoff;
}

bool AtClock(const std::tm& local, int hour, int minute, int second) {
    return local.tm_hour == hour && local.tm_min == minute && local.tm_sec == second;
}

}  // namespace

bool CachedLocalDay::Covers(int64_t seconds) const {
    // tzset replaces these when it reads another zone, and only then.
    return valid_ && seconds >= from_ && seconds - from_ < kSecondsPerDay &&
           timezone_ == timezone && daylight_ == daylight && tzname_[0] == tzname[0] &&
           tzname_[1] == tzname[1];
}

std::tm CachedLocalDay::Refill(int64_t seconds) {
    // name_ is replaced even when the day is not kept; a day left valid would then pair its old
    // start_ with the new name.
    valid_ = false;
    const std::tm local = LocalCalendar(seconds);
    name_ = DayFileNameOf(local);
    if (ClampToCalendar(seconds) != seconds) return local;
    // At 15:30:10 this steps back 55810 seconds.
    const int64_t from = seconds - (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    const int64_t last = from + kSecondsPerDay - 1;
    if (ClampToCalendar(from) != from || ClampToCalendar(last) != last) return local;
    const std::tm first = LocalCalendar(from);
    const std::tm end = LocalCalendar(last);
    // Both ends on the same date at the same offset: no change of offset
    // lies between them, short of two that cancel out within one day.
    if (!SameDate(first, local) || !SameDate(end, local) || !AtClock(first, 0, 0, 0) ||
        !AtClock(end, 23, 59, 59)) {
        // On a 23-hour day, a moment before the change puts `last` at 00:59:59 on the next date.
        // `local` and name_ still hold for this call.
        return local;
    }
    valid_ = true;
    from_ = from;
    start_ = first;
    timezone_ = timezone;
    daylight_ = daylight;
    tzname_[0] = tzname[0];
    tzname_[1] = tzname[1];
    return local;
}

std::tm CachedLocalDay::Calendar(int64_t seconds) {
    if (!Covers(seconds)) return Refill(seconds);
    std::tm local = start_;
    // Covers bounds this to 0..86399: 55810 gives 15, 930 % 60 = 30, and 10.
    const auto into = static_cast<int>(seconds - from_);
    local.tm_hour = into / 3600;
    local.tm_min = into / 60 % 60;
    local.tm_sec = into % 60;
    return local;
}

const std::string& CachedLocalDay::FileName(int64_t seconds) {
    // Refill sets name_ whether or not it keeps the day, so its result can be dropped.
    if (!Covers(seconds)) Refill(seconds);
    return name_;
}

}  // namespace logpi
