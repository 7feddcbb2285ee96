// Seconds since 1970 and the local date of the process's time zone, and the
// form of a day file's name, "YYYYMMDD.txt".
#pragma once

#include <cstdint>
#include <cstring>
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
// The moment `daysBack` days of 86400 s before `now`; any count of days,
// however large, lands inside the calendar once clamped.
int64_t DaysBefore(int64_t now, int64_t daysBack);
// The day file of the local date at DaysBefore(now, daysBack).
std::string DayFileName(int64_t now, int64_t daysBack);

// Eight decimal digits and ".txt" in any letter case. Inline: retention asks
// it of every entry of the log directory on every Write.
inline uint64_t EightBytesAt(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline bool IsDayFileName(std::string_view name) {
    if (name.size() != 12) return false;
    // A byte is a digit when its high nibble is 3 and stays 3 with 6 added;
    // no byte that passes carries into the next.
    const uint64_t word = EightBytesAt(name.data());
    const uint64_t high = 0xF0F0F0F0F0F0F0F0u;
    if (((word & high) | (((word + 0x0606060606060606u) & high) >> 4)) != 0x3333333333333333u) {
        return false;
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
    uint64_t x = EightBytesAt(a.data()), y = EightBytesAt(b.data());
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The first byte must weigh most, as in memcmp.
    x = __builtin_bswap64(x);
    y = __builtin_bswap64(y);
#endif
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace logpi
