#include "search/local_day_clock.h"

#include <wx/datetime.h>

#include <ctime>

namespace logpi {
namespace {

// Years the date library converts with mktime; outside them it uses its own
// calendar arithmetic.
constexpr int kFirstMktimeYear = 1970;
constexpr int kLastMktimeYear = 2037;
constexpr int64_t kSecondsPerDay = 86400;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsPossibleDate(int year, int month, int day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsPossibleClock(uint16_t hour, uint16_t minute, uint16_t second) {
    return hour < 24 && minute < 60 && second < 62;
}

int32_t ToTicks(int64_t seconds) {
    return seconds < 0 || seconds >= 2147483647 ? -1 : static_cast<int32_t>(seconds);
}

// Whether the zone's offset is another three hours after `moment`, whose
// local time is `local`: only then can a wall-clock time come round again.
bool OffsetChangesAfter(time_t moment, const std::tm& local) {
    const time_t later = moment + 3 * 3600;
    std::tm after{};
    return localtime_r(&later, &after) == nullptr || after.tm_gmtoff != local.tm_gmtoff;
}

// mktime of a local time with daylight saving left to the zone. glibc moves a
// time that falls in a spring gap by the gap's direction; the date library
// always moves it forward by an hour, so the same is done here. The date
// library takes any change of the hour for such a move, so a leap second at
// minute 59 also lands an hour later.
int64_t Mktime(int year, int month, int day, int hour, int minute, int second) {
    std::tm wanted{};
    wanted.tm_year = year - 1900;
    wanted.tm_mon = month - 1;
    wanted.tm_mday = day;
    wanted.tm_hour = hour;
    wanted.tm_min = minute;
    wanted.tm_sec = second;
    wanted.tm_isdst = -1;
    std::tm converted = wanted;
    time_t result = mktime(&converted);
    if (result == static_cast<time_t>(-1)) return -1;
    // In the hour an autumn change repeats, glibc picks by the offset of its
    // previous conversion, which threads share: the second of the two is
    // taken every time, as a sweep through the day gets it. Asked for the
    // other offset where the zone has none, glibc searches years of the
    // zone for it: only a change ahead makes it worth asking.
    if (second < 60 && converted.tm_hour == wanted.tm_hour &&
        OffsetChangesAfter(result, converted)) {
        std::tm other = wanted;
        other.tm_isdst = converted.tm_isdst > 0 ? 0 : 1;
        const time_t repeated = mktime(&other);
        if (repeated != static_cast<time_t>(-1) && repeated > result &&
            other.tm_hour == wanted.tm_hour && other.tm_min == wanted.tm_min &&
            other.tm_isdst != converted.tm_isdst) {
            return static_cast<int64_t>(repeated);
        }
    }
    if (converted.tm_hour != wanted.tm_hour) {
        converted = wanted;
        if (++converted.tm_hour == 24) {
            converted.tm_hour = 0;
            ++converted.tm_mday;
        }
        result = mktime(&converted);
    }
    return static_cast<int64_t>(result);
}

// Outside the mktime years only the edges of 1969 and 2038 can give a time
// in range; the date library's own arithmetic is asked for those.
int32_t OutsideMktimeYears(int year, int month, int day, uint16_t hour, uint16_t minute,
                           uint16_t second) {
    if (year != kFirstMktimeYear - 1 && year != kLastMktimeYear + 1) return -1;
    const wxDateTime moment(static_cast<wxDateTime::wxDateTime_t>(day),
                            static_cast<wxDateTime::Month>(month - 1), year, hour, minute, second);
    if (!moment.IsValid()) return -1;
    // GetTicks would hand over wx's time_t, narrower than ours on 32-bit targets.
    return ToTicks(moment.GetValue().GetValue() / 1000);
}

}  // namespace

int32_t LocalSecondsOf(int year, int month, int day, uint16_t hour, uint16_t minute,
                       uint16_t second) {
    if (!IsPossibleDate(year, month, day) || !IsPossibleClock(hour, minute, second)) return -1;
    if (year < kFirstMktimeYear || year > kLastMktimeYear) {
        return OutsideMktimeYears(year, month, day, hour, minute, second);
    }
    return ToTicks(Mktime(year, month, day, hour, minute, second));
}

LocalDayClock::LocalDayClock(int year, int month, int day) : year_(year), month_(month), day_(day) {
    if (!IsPossibleDate(year, month, day)) return;
    mode_ = Mode::kFull;
    if (year < kFirstMktimeYear || year > kLastMktimeYear) return;
    const int64_t midnight = Mktime(year, month, day, 0, 0, 0);
    const int64_t next = Mktime(year, month, day + 1, 0, 0, 0);
    if (midnight != -1 && next - midnight == kSecondsPerDay) {
        mode_ = Mode::kUniform;
        midnight_ = midnight;
    }
}

int32_t LocalDayClock::SecondsOf(uint16_t hour, uint16_t minute, uint16_t second) const {
    switch (mode_) {
        case Mode::kInvalid:
            return -1;
        case Mode::kUniform:
            if (!IsPossibleClock(hour, minute, second)) return -1;
            // A leap second at minute 59 changes the hour, which the date
            // library answers with its one-hour move.
            return ToTicks(midnight_ + hour * 3600 + minute * 60 + second +
                           (minute == 59 && second >= 60 ? 3600 : 0));
        case Mode::kFull:
            break;
    }
    return LocalSecondsOf(year_, month_, day_, hour, minute, second);
}

}  // namespace logpi
