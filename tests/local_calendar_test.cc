// The local date of a moment and the day-file names made of it.
#include "base/local_calendar.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/test_support.h"

namespace logpi {
namespace {

TEST(IsDayFileName, EightDigitsAndTxtInAnyCase) {
    for (const char* name : {"20240105.txt", "20240105.TXT", "00000000.tXt", "99999999.txT"}) {
        EXPECT_TRUE(IsDayFileName(name)) << name;
    }
    for (const char* name : {"", "2024010.txt", "202401051.txt", "2024O105.txt", "20240105.txt ",
                             "20240105_txt", "20240105.txt.old", "20240105.log", "-2024010.txt"}) {
        EXPECT_FALSE(IsDayFileName(name)) << name;
    }
}

TEST(CompareNamesIgnoringCase, OrdersAsStrcasecmpInTheCLocale) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"20240105.txt", "20240105.TXT", 0},
        {"20240104.txt", "20240105.txt", -1},
        {"20240105.txt", "20240105.txt.old", -1},
        {"notes", "20240105.txt", 1},
        {"\xC9", "\xE9", -1},  // bytes above ASCII keep their case
        {"", "", 0},
    };
    for (const auto& c : cases) {
        const int order = CompareNamesIgnoringCase(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " " << c.b;
        EXPECT_EQ(-CompareNamesIgnoringCase(c.b, c.a) > 0, c.order > 0) << c.b << " " << c.a;
    }
}

TEST(DayFileName, TheLocalDateOfAMomentClampedToFourDigitYears) {
    const testing::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(DayFileName(1704456000), "20240105.txt");
    EXPECT_EQ(DayFileName(-1), "19691231.txt");
    EXPECT_TRUE(IsDayFileName(DayFileName(std::numeric_limits<int64_t>::min())));
    EXPECT_TRUE(IsDayFileName(DayFileName(std::numeric_limits<int64_t>::max())));
    EXPECT_EQ(DayFileName(1704456000, 1), "20240104.txt");
}

}  // namespace
}  // namespace logpi
