// A remembered local day answers as the C library does, through changes of
// offset, odd zones, the calendar's ends and a change of zone.
#include "base/cached_local_day.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

#include "base/local_calendar.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

void ExpectSameCalendar(CachedLocalDay& day, int64_t seconds, const char* zone) {
    const std::tm want = LocalCalendar(seconds);
    const std::tm got = day.Calendar(seconds);
    const auto fields = [](const std::tm& t) {
        return std::vector<long>{t.tm_year, t.tm_mon,  t.tm_mday,  t.tm_hour,  t.tm_min,
                                 t.tm_sec,  t.tm_wday, t.tm_yday, t.tm_isdst, t.tm_gmtoff};
    };
    ASSERT_EQ(fields(got), fields(want)) << zone << " at " << seconds;
    ASSERT_EQ(day.FileName(seconds), DayFileName(seconds)) << zone << " at " << seconds;
}

// Steps of every size that matters: a second, across the hour of a change,
// to the same clock time of the next day, and to another day.
constexpr int64_t kSteps[] = {1,     -1,    59,    1800,  2700,   3599,  3600,  -3600, -7200,
                              43200, 86399, 86400, -86400, 86401, -86399, 90000, 604800};

// A walk around `anchor`, the same on every run, comparing each moment twice
// over, the second time from the day just remembered. It jumps back to
// within three days of the anchor now and then, so that it crosses the
// anchor's change of offset from either side many times.
void Walk(const char* zone, int64_t anchor) {
    CachedLocalDay day;
    uint32_t state = 12345;
    int64_t moment = anchor;
    for (int i = 0; i < 4000; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t pick = state >> 8;
        if (pick % 4 == 0) {
            moment = anchor + static_cast<int64_t>(pick % (6 * kSecondsPerDay)) - 3 * kSecondsPerDay;
        } else {
            moment += kSteps[pick % (sizeof kSteps / sizeof kSteps[0])];
        }
        ExpectSameCalendar(day, moment, zone);
        ExpectSameCalendar(day, moment, zone);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(CachedLocalDay, AnswersAsTheCLibraryInEveryKindOfZone) {
    const struct {
        const char* zone;
        int year, month, day;  // near a change of offset
    } cases[] = {
        {"UTC0", 2024, 1, 5},
        {"Europe/Berlin", 2024, 3, 30},
        {"Europe/Berlin", 2024, 10, 26},
        // Summer time starts at midnight: that day has no 00:00.
        {"America/Santiago", 2024, 9, 7},
        {"America/Santiago", 2024, 4, 6},
        // Half an hour of summer time.
        {"Australia/Lord_Howe", 2024, 4, 6},
        {"Asia/Kathmandu", 2024, 6, 1},
        // 30 December 2011 never happened there.
        {"Pacific/Apia", 2011, 12, 28},
        // A zone that counts leap seconds, at one of them.
        {"right/UTC", 2016, 12, 31},
        {"EST5EDT,M3.2.0,M11.1.0", 2024, 3, 9},
    };
    for (const auto& c : cases) {
        const testing::ScopedTimeZone scoped(c.zone);
        Walk(c.zone, testing::LocalTime(c.year, c.month, c.day, 23, 30));
        if (HasFatalFailure()) return;
    }
}

TEST(CachedLocalDay, AnswersAsTheCLibraryAtTheEndsOfTheCalendar) {
    for (const char* zone : {"UTC0", "Europe/Berlin", "Pacific/Kiritimati"}) {
        const testing::ScopedTimeZone scoped(zone);
        CachedLocalDay day;
        for (int64_t edge : {int64_t{std::numeric_limits<time_t>::max()},
                             int64_t{std::numeric_limits<time_t>::min()}, int64_t{253402300799},
                             int64_t{-62167219200}}) {
            for (int64_t offset = -2 * kSecondsPerDay; offset <= 2 * kSecondsPerDay;
                 offset += 3600) {
                if ((offset > 0 && edge > std::numeric_limits<int64_t>::max() - offset) ||
                    (offset < 0 && edge < std::numeric_limits<int64_t>::min() - offset)) {
                    continue;
                }
                ExpectSameCalendar(day, edge + offset, zone);
                ExpectSameCalendar(day, edge + offset, zone);
            }
        }
        for (int64_t far : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
            ExpectSameCalendar(day, far, zone);
        }
    }
}

TEST(CachedLocalDay, ANewZoneEndsTheRememberedDay) {
    CachedLocalDay day;
    int64_t noon = 0;
    {
        const testing::ScopedTimeZone utc("UTC0");
        noon = testing::LocalTime(2024, 6, 1, 12);
        ExpectSameCalendar(day, noon, "UTC0");
    }
    // The same standard offset under other names, then another offset.
    for (const char* zone : {"Europe/London", "Asia/Kathmandu", "UTC0", "GMT0BST,M3.5.0/1,M10.5.0"}) {
        const testing::ScopedTimeZone scoped(zone);
        ExpectSameCalendar(day, noon, zone);
        ExpectSameCalendar(day, noon + 11 * 3600 + 59 * 60, zone);
    }
}

}  // namespace
}  // namespace logpi
