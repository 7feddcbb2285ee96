#include "base/local_calendar.h"

#include <cstdio>
#include <limits>

namespace logpi {
namespace {

// 0000-01-02 and 9999-12-30 UTC: a day inside the four-digit years, so that
// no zone offset moves the local date out of them.
constexpr int64_t kEarliest = -62167219200 + kSecondsPerDay;
constexpr int64_t kLatest = 253402300799 - kSecondsPerDay;

// Far enough to put any 32-bit count of days outside the calendar, small
// enough that the seconds cannot overflow.
constexpr int64_t kDaysBackLimit = int64_t{1} << 40;

unsigned char LowerAscii(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

void PutDigits(char* at, int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

int64_t ClampToCalendar(int64_t seconds) {
    int64_t earliest = kEarliest;
    int64_t latest = kLatest;
    if (static_cast<int64_t>(std::numeric_limits<time_t>::min()) > earliest) {
        earliest = static_cast<int64_t>(std::numeric_limits<time_t>::min());
    }
    if (static_cast<int64_t>(std::numeric_limits<time_t>::max()) < latest) {
        latest = static_cast<int64_t>(std::numeric_limits<time_t>::max());
    }
    if (seconds < earliest) return earliest;
    if (seconds > latest) return latest;
    return seconds;
}

std::tm LocalCalendar(int64_t seconds) {
    const time_t moment = static_cast<time_t>(ClampToCalendar(seconds));
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) {
        // Not expected inside the clamped range; the epoch's fields are all zero but the day.
        local = std::tm{};
        local.tm_year = 70;
        local.tm_mday = 1;
    }
    return local;
}

std::string DayFileNameOf(const std::tm& local) {
    // By hand where the fields fit their widths, which the clamp guarantees;
    // snprintf, several times slower, keeps its form for any other date.
    if (local.tm_year >= -1900 && local.tm_year <= 9999 - 1900 && local.tm_mon >= -1 &&
        local.tm_mon <= 98 && local.tm_mday >= 0 && local.tm_mday <= 99) {
        std::string name(12, '\0');
        PutDigits(&name[0], local.tm_year + 1900, 4);
        PutDigits(&name[4], local.tm_mon + 1, 2);
        PutDigits(&name[6], local.tm_mday, 2);
        name.replace(8, 4, ".txt");
        return name;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return name;
}

std::string DayFileName(int64_t seconds) { return DayFileNameOf(LocalCalendar(seconds)); }

int64_t DaysBefore(int64_t now, int64_t daysBack) {
    if (daysBack > kDaysBackLimit) daysBack = kDaysBackLimit;
    if (daysBack < -kDaysBackLimit) daysBack = -kDaysBackLimit;
    return ClampToCalendar(now) - daysBack * kSecondsPerDay;
}

std::string DayFileName(int64_t now, int64_t daysBack) {
    return DayFileName(DaysBefore(now, daysBack));
}

int CompareNamesIgnoringCase(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        if (a[i] == b[i]) continue;
        const unsigned char x = LowerAscii(a[i]);
        const unsigned char y = LowerAscii(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace logpi
