// Seconds since 1970 and the local date of the process's time zone, and the
// form of a day file's name, "YYYYMMDD.txt".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace logpi {

inline constexpr int64_t kSecondsPerDay = 86400;

// The C library's range is narrower than 64 bits (32-bit time_t on i386), and
// day-file names need a four-digit year: a moment outside both is clamped to
// the nearest one inside, so far past and far future keep their order.
int64_t ClampToCalendar(int64_t seconds);

std::tm LocalCalendar(int64_t seconds);

// The day file of a broken-down local date.
std::string DayFileNameOf(const std::tm& local);
// The day file of the local date at `seconds`, clamped as above.
std::string DayFileName(int64_t seconds);
// The day file of the local date `daysBack` days of 86400 s before `now`;
// any count of days, however large, lands inside the calendar.
std::string DayFileName(int64_t now, int64_t daysBack);

// Eight decimal digits and ".txt" in any letter case. Inline: retention asks
// it of every entry of the log directory on every Write.
inline bool IsDayFileName(std::string_view name) {
    if (name.size() != 12) return false;
    for (size_t i = 0; i < 8; ++i) {
        if (static_cast<unsigned char>(name[i] - '0') > 9) return false;
    }
    // Setting bit 5 folds only 'T' onto 't' and 'X' onto 'x'.
    return name[8] == '.' && (name[9] | 0x20) == 't' && (name[10] | 0x20) == 'x' &&
           (name[11] | 0x20) == 't';
}

// Whole names, ASCII letter case ignored, ordered as strcasecmp orders them
// in the "C" locale: negative, zero or positive.
int CompareNamesIgnoringCase(std::string_view a, std::string_view b);
// The same order for two names that both pass IsDayFileName: digits have no
// case, and the suffixes are alike ignoring it.
inline int CompareDayFileNames(std::string_view a, std::string_view b) {
    for (size_t i = 0; i < 8; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

}  // namespace logpi
