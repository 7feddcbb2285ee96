/*
 * Turns what a user types for a time into epoch seconds, or nothing when no form fits. ParseTime
 * tries the forms in a fixed order: fixed words, "@" epochs, bare digits, spans back from now,
 * clock times, then full dates. Number checks and converts digit runs; Field and Expect walk a
 * text through a shared position, which they advance only on success. Local times go through
 * mktime with tm_isdst at -1, so the zone's rules settle daylight saving.
 */
#include "host/logcore/time_parse.h"

#include <cctype>
#include <ctime>
#include <limits>
#include <string>

namespace logpi::host {
namespace {

bool AllDigits(std::string_view text) {
    // An empty text is no number, so "@" with nothing after it is refused.
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The decimal number of `text`, which must be digits only and not absurdly long.
std::optional<int64_t> Number(std::string_view text) {
    // Fifteen digits stay below 10^15, so the loop's multiplication cannot overflow an int64_t.
    if (!AllDigits(text) || text.size() > 15) return std::nullopt;
    int64_t value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// Only `a` is lowered, so `b` must be given in lower case already.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

// Reads `width` digits at `*at` and moves past them.
std::optional<int> Field(std::string_view text, size_t* at, size_t width) {
    if (*at + width > text.size()) return std::nullopt;
    auto value = Number(text.substr(*at, width));
    if (!value) return std::nullopt;
    *at += width;
    // The callers ask for two or four digits, so the value fits an int.
    return static_cast<int>(*value);
}

bool Expect(std::string_view text, size_t* at, char c) {
    if (*at >= text.size() || text[*at] != c) return false;
    ++*at;
    return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The table is indexed by month - 1, so callers check that the month is 1 to 12 before they
    // call.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so that a leap day falls at the end of one. For 1970-01-01 the
    // year becomes 1969, era 4, yearOfEra 369 and dayOfYear 306; dayOfEra is then 135080, and 4 *
    // 146097 + 135080 - 719468 gives 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

std::optional<int64_t> LocalDateTime(std::string_view text) {
    size_t at = 0;
    auto year = Field(text, &at, 4);
    if (!year || !Expect(text, &at, '-')) return std::nullopt;
    auto month = Field(text, &at, 2);
    if (!month || !Expect(text, &at, '-')) return std::nullopt;
    auto day = Field(text, &at, 2);
    if (!day) return std::nullopt;
    // The month is tested before DaysInMonth uses it; 2023-02-29 fails here instead of being
    // rolled over to 1 March by mktime.
    if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) {
        return std::nullopt;
    }
    int hour = 0, minute = 0, second = 0;
    // A date alone means its midnight, as the three values stay 0.
    if (at < text.size()) {
        if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
        ++at;
        auto h = Field(text, &at, 2);
        if (!h || !Expect(text, &at, ':')) return std::nullopt;
        auto m = Field(text, &at, 2);
        if (!m) return std::nullopt;
        std::optional<int> s = 0;
        // Seconds may be left out, but anything after the minutes must be a colon and two digits.
        if (at < text.size() && (!Expect(text, &at, ':') || !(s = Field(text, &at, 2)))) {
            return std::nullopt;
        }
        if (at != text.size() || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
        hour = *h;
        minute = *m;
        second = *s;
    }
    std::tm broken{};
    broken.tm_year = *year - 1900;
    broken.tm_mon = *month - 1;
    broken.tm_mday = *day;
    broken.tm_hour = hour;
    broken.tm_min = minute;
    broken.tm_sec = second;
    broken.tm_isdst = -1;  // the zone's rules decide
    const time_t seconds = std::mktime(&broken);
    if (seconds == static_cast<time_t>(-1) && *year != 1969) {
        // Beyond a 32-bit time_t: near enough, the zone's offset aside, for the
        // caller to see that the time lies outside what it can use.
        return DaysFromCivil(*year, *month, *day) * 86400 + hour * 3600 + minute * 60 + second;
    }
    return static_cast<int64_t>(seconds);
}

// "-30m" and the like: a span back from now.
std::optional<int64_t> SpanBack(std::string_view text, int64_t now) {
    // The shortest span is a sign, one digit and a unit, such as "-5m".
    if (text.size() < 3 || text[0] != '-') return std::nullopt;
    int64_t unit = 0;
    switch (std::tolower(static_cast<unsigned char>(text.back()))) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        case 'd':
            unit = 86400;
            break;
        case 'w':
            unit = 7 * 86400;
            break;
        default:
            return std::nullopt;
    }
    auto count = Number(text.substr(1, text.size() - 2));
    // Fifteen digits of weeks would overflow once multiplied, so the count is bounded by the unit
    // first; the halving leaves room for the subtraction from `now`. "-30m" gives now - 1800.
    if (!count || *count > std::numeric_limits<int64_t>::max() / unit / 2) return std::nullopt;
    return now - *count * unit;
}

// "09:05" or "09:05:03": today, local time.
std::optional<int64_t> ClockToday(std::string_view text, int64_t now) {
    // The length and the first colon tell a clock time from a date: "2024-03-05" has ten
    // characters and is left to LocalDateTime.
    if ((text.size() != 5 && text.size() != 8) || text[2] != ':') return std::nullopt;
    size_t at = 0;
    auto hour = Field(text, &at, 2);
    if (!hour || !Expect(text, &at, ':')) return std::nullopt;
    auto minute = Field(text, &at, 2);
    std::optional<int> second = 0;
    if (!minute ||
        (at < text.size() && (!Expect(text, &at, ':') || !(second = Field(text, &at, 2))))) {
        return std::nullopt;
    }
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    // Today's date comes from `now` in local time, and only the clock fields are replaced; the
    // result may therefore lie after `now`.
    const time_t seconds = static_cast<time_t>(now);
    std::tm broken{};
    localtime_r(&seconds, &broken);
    broken.tm_hour = *hour;
    broken.tm_min = *minute;
    broken.tm_sec = *second;
    broken.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&broken));
}

}  // namespace

int64_t LocalMidnight(int64_t time, int daysBack) {
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    localtime_r(&seconds, &broken);
    // mktime normalises the day, so day 1 less 1 becomes the last day of the month before.
    // Subtracting 86400 seconds instead would miss midnight where a day has 23 or 25 hours.
    broken.tm_mday -= daysBack;
    broken.tm_hour = broken.tm_min = broken.tm_sec = 0;
    broken.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&broken));
}

std::optional<std::string> AmbiguousDate(std::string_view text) {
    // Eight digits that form a real date could also be an epoch. "20240305" yields "2024-03-05",
    // while "20241305" has no month 13 and yields nothing.
    if (text.size() != 8 || !AllDigits(text)) return std::nullopt;
    const int year = static_cast<int>(*Number(text.substr(0, 4)));
    const int month = static_cast<int>(*Number(text.substr(4, 2)));
    const int day = static_cast<int>(*Number(text.substr(6, 2)));
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    return std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" +
           std::string(text.substr(6, 2));
}

std::optional<int64_t> ParseTime(std::string_view text, int64_t now) {
    if (EqualsIgnoringCase(text, "now")) return now;
    if (EqualsIgnoringCase(text, "today")) return LocalMidnight(now);
    if (EqualsIgnoringCase(text, "yesterday")) return LocalMidnight(now, 1);
    // The "@" form is handled before the ambiguity test, so "@20240305" is read as an epoch.
    if (!text.empty() && text[0] == '@') return Number(text.substr(1));
    // This must precede Number, which would take the same eight digits as seconds in 1970.
    if (AmbiguousDate(text)) return std::nullopt;
    if (auto epoch = Number(text)) return epoch;
    if (!text.empty() && text[0] == '-') return SpanBack(text, now);
    if (auto clock = ClockToday(text, now)) return clock;
    return LocalDateTime(text);
}

}  // namespace logpi::host
