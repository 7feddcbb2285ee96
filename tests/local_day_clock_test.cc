// Line times agree with the date library on every kind of day, the days of a
// daylight-saving change included.
#include "search/local_day_clock.h"

#include <gtest/gtest.h>
#include <wx/datetime.h>

#include "tests/test_support.h"

namespace logpi {
namespace {

int64_t DateLibrary(int year, int month, int day, int hour, int minute, int second) {
    const wxDateTime moment(
        static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1), year,
        static_cast<wxDateTime::wxDateTime_t>(hour), static_cast<wxDateTime::wxDateTime_t>(minute),
        static_cast<wxDateTime::wxDateTime_t>(second));
    return static_cast<int64_t>(moment.GetTicks());
}

TEST(SearchLocalDayClock, EqualsTheDateLibraryThroughWholeDays) {
    const struct {
        const char* zone;
        int year, month, day;
    } days[] = {
        {"Europe/Berlin", 2024, 1, 5},       {"Europe/Berlin", 2024, 3, 31},
        {"Europe/Berlin", 2024, 7, 1},       {"Europe/Berlin", 2024, 10, 27},
        {"America/New_York", 2024, 3, 10},   {"America/New_York", 2024, 11, 3},
        {"America/New_York", 2024, 2, 29},   {"UTC0", 2024, 1, 5},
        {"Australia/Lord_Howe", 2024, 4, 7},  // a half-hour change
    };
    for (const auto& d : days) {
        testing::ScopedTimeZone zone(d.zone);
        const LocalDayClock clock(d.year, d.month, d.day);
        // Every 7 seconds of the day, then the leap seconds 60 and 61 of every hour's last minute.
        for (int t = 0; t < 86400 + 24 * 2; t += t < 86400 ? 7 : 1) {
            if (t >= 86400 - 7 && t < 86400) t = 86400;
            const int hour = t < 86400 ? t / 3600 : (t - 86400) / 2;
            const int minute = t < 86400 ? t / 60 % 60 : 59;
            const int second = t < 86400 ? t % 60 : 60 + (t - 86400) % 2;
            const int64_t expected = DateLibrary(d.year, d.month, d.day, hour, minute, second);
            const auto h = static_cast<uint16_t>(hour), m = static_cast<uint16_t>(minute),
                       s = static_cast<uint16_t>(second);
            ASSERT_EQ(clock.SecondsOf(h, m, s), expected)
                << d.zone << ' ' << d.year << '-' << d.month << '-' << d.day << ' ' << hour << ':'
                << minute << ':' << second;
            ASSERT_EQ(LocalSecondsOf(d.year, d.month, d.day, h, m, s), expected);
        }
    }
}

TEST(SearchLocalDayClock, TheSkippedHourMovesForwardByAnHour) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const LocalDayClock clock(2024, 3, 31);
    // 02:30 does not exist that day; it reads as 03:30 CEST, 01:30 UTC.
    EXPECT_EQ(clock.SecondsOf(2, 30, 0), 1711848600);
    EXPECT_EQ(clock.SecondsOf(3, 30, 0), 1711848600);
    EXPECT_EQ(clock.SecondsOf(1, 59, 59), 1711846799);
}

TEST(SearchLocalDayClock, TheRepeatedHourReadsAsItsSecondPassWhateverCameBefore) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const LocalDayClock clock(2024, 10, 27);
    // 02:30 comes twice that day: CEST (00:30 UTC), then CET (01:30 UTC). A
    // summer or winter time converted just before must not tip the choice.
    for (const int month : {7, 12}) {
        EXPECT_NE(LocalSecondsOf(2024, month, 1, 12, 0, 0), -1);
        EXPECT_EQ(clock.SecondsOf(2, 30, 0), 1729992600) << "after a time in month " << month;
        EXPECT_EQ(LocalSecondsOf(2024, 10, 27, 2, 30, 0), 1729992600);
    }
}

// Impossible dates and clocks read as -1, like the date library's invalid
// moment; the scan then goes on with the next line.
TEST(SearchLocalDayClock, ImpossibleDatesAndClocksAndOutOfRangeTimes) {
    testing::ScopedTimeZone zone("UTC0");
    const struct {
        int year, month, day;
        uint16_t hour, minute, second;
        int32_t expected;
    } cases[] = {
        {2024, 1, 5, 24, 0, 0, -1},
        {2024, 1, 5, 0, 60, 0, -1},
        {2024, 1, 5, 0, 0, 62, -1},
        {2024, 1, 5, 65535, 0, 0, -1},
        {2024, 2, 31, 0, 0, 0, -1},
        {2023, 2, 29, 0, 0, 0, -1},
        {2024, 2, 29, 0, 0, 0, 1709164800},
        {2024, 13, 1, 0, 0, 0, -1},
        {2024, 0, 1, 0, 0, 0, -1},
        {2024, 1, 0, 0, 0, 0, -1},
        {2024, 1, 32, 0, 0, 0, -1},
        {2024, 1, 5, 23, 59, 61, 1704502801},
        {2024, 1, 5, 10, 58, 61, 1704452341},
        {1970, 1, 1, 0, 0, 0, 0},
        {1968, 12, 31, 23, 59, 59, -1},
        {2039, 1, 1, 0, 0, 0, -1},
        {9999, 12, 31, 23, 59, 59, -1},
        {2037, 12, 31, 23, 59, 59, 2145916799},
    };
    for (const auto& c : cases) {
        const LocalDayClock clock(c.year, c.month, c.day);
        EXPECT_EQ(clock.SecondsOf(c.hour, c.minute, c.second), c.expected)
            << c.year << '-' << c.month << '-' << c.day << ' ' << c.hour << ':' << c.minute << ':'
            << c.second;
        EXPECT_EQ(LocalSecondsOf(c.year, c.month, c.day, c.hour, c.minute, c.second), c.expected);
    }
}

}  // namespace
}  // namespace logpi
