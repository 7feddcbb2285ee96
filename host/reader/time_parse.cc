/*
 * Turns a time typed by a person into seconds since 1970. ParseTime tries the accepted forms in a
 * fixed order and takes the first that fits; the reader of each form returns nothing for a text
 * that is not its own. Field and Expect move a shared position along the text, so a form is read
 * from left to right. UTC results come from plain arithmetic, while local ones go through mktime,
 * so that the zone's rules apply.
 */
#include "host/reader/time_parse.h"

#include <cctype>
#include <ctime>
#include <limits>
#include <string>

#include "host/reader/number_parse.h"

namespace logpi::reader {
namespace {

// The decimal number of `text`, which must be digits only and not absurdly long.
std::optional<int64_t> Number(std::string_view text) {
    // Fifteen digits stay below 10^15, far inside int64_t, so the loop below cannot overflow.
    if (!AllDigits(text) || text.size() > 15) return std::nullopt;
    int64_t value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// Only `a` is folded, so `b` must already be in lower case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
}

// Reads `width` digits at `*at` and moves past them.
std::optional<int> Field(std::string_view text, size_t* at, size_t width) {
    // On failure the position stays where it was.
    if (*at + width > text.size()) return std::nullopt;
    auto value = Number(text.substr(*at, width));
    if (!value) return std::nullopt;
    *at += width;
    return static_cast<int>(*value);
}

// Moves only when the character is there, so a caller may ignore the result to skip an optional
// one, as Offset does with its colon.
bool Expect(std::string_view text, size_t* at, char c) {
    if (*at >= text.size() || text[*at] != c) return false;
    ++*at;
    return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; callers check it first.
int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years are counted from March, so that a leap day comes last: January and February belong to
    // the year before.
    year -= month <= 2;
    // Division truncates towards zero, so a negative year is shifted first to round down: -1 falls
    // in era -1, not 0.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 gives the days before month m: 0 for March, 31 for
    // April, 61 for May.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1970-01-01 the year is 1969, so the era is 4 and
    // the day of the era 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// "Z", "+01:00", "+0100" or "-05": the offset east of UTC in seconds.
std::optional<int64_t> Offset(std::string_view text) {
    if (text == "Z" || text == "z") return 0;
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    size_t at = 1;
    auto hours = Field(text, &at, 2);
    std::optional<int> minutes = 0;
    if (at < text.size()) {
        Expect(text, &at, ':');
        minutes = Field(text, &at, 2);
    }
    // A failed field is caught only here, together with anything left over after the minutes.
    // "-05:30" passes and gives -(18000 + 1800) = -19800.
    if (!hours || !minutes || at != text.size() || *hours > 23 || *minutes > 59) {
        return std::nullopt;
    }
    const int64_t seconds = *hours * 3600 + *minutes * 60;
    return text[0] == '-' ? -seconds : seconds;
}

std::optional<int64_t> DateTime(std::string_view text, bool utc) {
    size_t at = 0;
    auto year = Field(text, &at, 4);
    if (!year || !Expect(text, &at, '-')) return std::nullopt;
    auto month = Field(text, &at, 2);
    if (!month || !Expect(text, &at, '-')) return std::nullopt;
    auto day = Field(text, &at, 2);
    if (!day) return std::nullopt;
    // The month is checked before DaysInMonth is called with it.
    if (*month < 1 || *month > 12 || *day < 1 || *day > DaysInMonth(*year, *month)) {
        return std::nullopt;
    }
    // A date alone means its midnight.
    int hour = 0, minute = 0, second = 0;
    std::optional<int64_t> offset;
    if (at < text.size()) {
        if (text[at] != 'T' && text[at] != 't' && text[at] != ' ') return std::nullopt;
        ++at;
        auto h = Field(text, &at, 2);
        if (!h || !Expect(text, &at, ':')) return std::nullopt;
        auto m = Field(text, &at, 2);
        if (!m) return std::nullopt;
        std::optional<int> s = 0;
        // Seconds may be left out, but a colon after the minutes must be followed by two digits.
        if (at < text.size() && text[at] == ':' && (++at, !(s = Field(text, &at, 2)))) {
            return std::nullopt;
        }
        // A fraction of a second, as ISO 8601 allows: the log keeps whole seconds.
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            const size_t digits = at + 1;
            while (++at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            }
            // A point or comma needs at least one digit after it. The digits are passed over, not
            // rounded: "09:05:03.750" is still second 3.
            if (at == digits) return std::nullopt;
        }
        if (at < text.size()) {
            // Whatever remains must be an offset as a whole, so trailing text makes the time
            // invalid.
            offset = Offset(text.substr(at));
            if (!offset) return std::nullopt;
            at = text.size();
        }
        if (*h > 23 || *m > 59 || *s > 59) return std::nullopt;
        hour = *h;
        minute = *m;
        second = *s;
    }
    const int64_t civil =
        DaysFromCivil(*year, *month, *day) * 86400 + hour * 3600 + minute * 60 + second;
    // An offset in the text wins over `utc`. It counts east of UTC and so is taken away:
    // 10:00+01:00 is 09:00 UTC.
    if (offset) return civil - *offset;
    if (utc) return civil;
    std::tm broken{};
    // struct tm counts years from 1900 and months from 0.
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
        return civil;
    }
    return static_cast<int64_t>(seconds);
}

// Seconds in a unit of a span: "s", "min", "hours", "d", "weeks" and the like.
std::optional<int64_t> UnitSeconds(std::string_view unit) {
    // Names are in lower case, as EqualsIgnoringCase needs. "m" is a minute; there is no unit for
    // months.
    static const std::pair<const char*, int64_t> kUnits[] = {
        {"s", 1},         {"sec", 1},          {"secs", 1},
        {"second", 1},    {"seconds", 1},      {"m", 60},
        {"min", 60},      {"mins", 60},        {"minute", 60},
        {"minutes", 60},  {"h", 3600},         {"hr", 3600},
        {"hrs", 3600},    {"hour", 3600},      {"hours", 3600},
        {"d", 86400},     {"day", 86400},      {"days", 86400},
        {"w", 7 * 86400}, {"week", 7 * 86400}, {"weeks", 7 * 86400},
    };
    for (const auto& [name, seconds] : kUnits) {
        if (EqualsIgnoringCase(unit, name)) return seconds;
    }
    return std::nullopt;
}

// "90min", "2 hours", "3d", "1d12h", "2 days 3 hours": counts, each with a
// unit, optionally apart.
std::optional<int64_t> Span(std::string_view text) {
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    int64_t total = 0;
    size_t at = 0;
    // Each round must read a count and a unit, so an empty text or a stray character ends in
    // nothing. "1d12h" takes two rounds: 86400 + 43200 = 129600.
    do {
        const size_t digits = at;
        while (at < text.size() && isDigit(text[at])) ++at;
        auto count = Number(text.substr(digits, at - digits));
        while (at < text.size() && text[at] == ' ') ++at;
        const size_t letters = at;
        while (at < text.size() && isLetter(text[at])) ++at;
        auto seconds = UnitSeconds(text.substr(letters, at - letters));
        while (at < text.size() && text[at] == ' ') ++at;
        // Well inside int64_t, so that now minus the span cannot overflow.
        constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 4;
        // Divides before multiplying, because a count of fifteen digits times a week's 604800
        // seconds would not fit int64_t. The total never passes kLimit.
        if (!count || !seconds || *count > (kLimit - total) / *seconds) return std::nullopt;
        total += *count * *seconds;
    } while (at < text.size());
    return total;
}

// "-90min", "-2h", "-3d"; "1 hour ago", "90 minutes ago".
std::optional<int64_t> SpanBack(std::string_view text, int64_t now) {
    std::optional<int64_t> span;
    if (!text.empty() && text[0] == '-') {
        span = Span(text.substr(1));
    } else if (text.size() > 4 && EqualsIgnoringCase(text.substr(text.size() - 4), " ago")) {
        span = Span(text.substr(0, text.size() - 4));
    }
    if (!span) return std::nullopt;
    return now - *span;
}

// "09:05" or "09:05:03" on the day `daysBack` days before `now`'s, local
// time or UTC.
std::optional<int64_t> ClockOnDay(std::string_view text, int64_t now, int daysBack, bool utc) {
    // The length check comes first so that text[2] exists. It also leaves no room for trailing
    // text: five characters are HH:MM, and eight must be HH:MM:SS.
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
    const int64_t midnight = Midnight(now, daysBack, utc);
    if (utc) return midnight + *hour * 3600 + *minute * 60 + *second;
    // The clock time of that day as its zone's rules have it, summer time included.
    const time_t seconds = static_cast<time_t>(midnight);
    // Adding the hours to midnight would be wrong on a day when the clocks change, so the day is
    // broken down and its clock fields replaced.
    std::tm broken{};
    localtime_r(&seconds, &broken);
    broken.tm_hour = *hour;
    broken.tm_min = *minute;
    broken.tm_sec = *second;
    // localtime_r set this flag for midnight. Kept, it would put 09:05 an hour off on a day when
    // summer time starts at 02:00.
    broken.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&broken));
}

// "today 09:05", "yesterday 14:00:30".
std::optional<int64_t> NamedDayClock(std::string_view text, int64_t now, bool utc) {
    // Splits at the first space only; a second one would stay in the clock part and fail its
    // length check.
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view day = text.substr(0, space), clock = text.substr(space + 1);
    if (EqualsIgnoringCase(day, "today")) return ClockOnDay(clock, now, 0, utc);
    if (EqualsIgnoringCase(day, "yesterday")) return ClockOnDay(clock, now, 1, utc);
    return std::nullopt;
}

}  // namespace

int64_t Midnight(int64_t time, int daysBack, bool utc) {
    if (utc) {
        // Rounds down before 1970 as well: -1 gives day -1, whose midnight is -86400, where plain
        // division would give day 0.
        const int64_t days = time >= 0 ? time / 86400 : (time - 86399) / 86400;
        return (days - daysBack) * 86400;
    }
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    localtime_r(&seconds, &broken);
    // Steps back by calendar day, since a local day can last 23 or 25 hours. The result may be 0
    // or less: mktime turns March 0 into the last day of February.
    broken.tm_mday -= daysBack;
    broken.tm_hour = broken.tm_min = broken.tm_sec = 0;
    broken.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&broken));
}

std::optional<std::string> AmbiguousDate(std::string_view text) {
    if (text.size() != 8 || !AllDigits(text)) return std::nullopt;
    const int year = static_cast<int>(*Number(text.substr(0, 4)));
    const int month = static_cast<int>(*Number(text.substr(4, 2)));
    const int day = static_cast<int>(*Number(text.substr(6, 2)));
    // "20240105" is a date, whereas "17044455" has month 44 and is left for ParseTime to read as
    // epoch seconds.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    return std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" +
           std::string(text.substr(6, 2));
}

int64_t LocalMidnight(int64_t time, int daysBack) { return Midnight(time, daysBack, false); }

std::optional<int64_t> ParseTime(std::string_view text, int64_t now, bool utc) {
    if (EqualsIgnoringCase(text, "now")) return now;
    if (EqualsIgnoringCase(text, "today")) return Midnight(now, 0, utc);
    if (EqualsIgnoringCase(text, "yesterday")) return Midnight(now, 1, utc);
    // The @ settles the meaning, so "@20240105" is epoch seconds although its digits also form a
    // date.
    if (!text.empty() && text[0] == '@') return Number(text.substr(1));
    // Must come before the bare number below, which would take the eight digits as epoch seconds.
    if (AmbiguousDate(text)) return std::nullopt;
    if (auto epoch = Number(text)) return epoch;
    if (auto back = SpanBack(text, now)) return back;
    if (!text.empty() && text[0] == '-') return std::nullopt;
    if (auto clock = ClockOnDay(text, now, 0, utc)) return clock;
    if (auto clock = NamedDayClock(text, now, utc)) return clock;
    return DateTime(text, utc);
}

}  // namespace logpi::reader
