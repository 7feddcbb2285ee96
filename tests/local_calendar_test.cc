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
                             "20240105_txt", "20240105.txt.old", "20240105.log", "-2024010.txt",
                             // Bytes beside the digits, and ones whose nibbles look like digits.
                             "2024010/.txt", "2024010:.txt",
                             "\xff"
                             "0240105.txt",
                             "2024\xb0"
                             "105.txt",
                             "\xfa"
                             "0240105.txt",
                             "2024010\x3f.txt"}) {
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

// The order of retention's cutoff: the same as ignoring case, for any two day files.
TEST(CompareDayFileNames, OrdersDayFilesAsCompareNamesIgnoringCase) {
    const char* names[] = {"20240105.txt", "20240105.TXT", "20240104.tXt", "20240106.txt",
                           "00000000.txt", "99999999.TxT", "19991231.txt", "20000101.TXT"};
    for (const char* a : names) {
        for (const char* b : names) {
            const int folded = CompareNamesIgnoringCase(a, b);
            EXPECT_EQ(CompareDayFileNames(a, b), (folded > 0) - (folded < 0)) << a << " " << b;
        }
    }
}

// Formatted by hand inside the four-digit years, by the C library outside.
TEST(DayFileNameOf, ZeroPaddedFieldsAsPrintfFormsThem) {
    const struct {
        int year, month, day;  // as the broken-down date holds them
        const char* name;
    } cases[] = {
        {124, 0, 5, "20240105.txt"},      {-1900, 0, 1, "00000101.txt"},
        {8099, 11, 31, "99991231.txt"},   {-1901, 0, 1, "-0010101.txt"},
        {8100, 0, 1, "100000101.txt"},    {124, -2, 5, "2024-105.txt"},
        {124, 99, 100, "2024100100.txt"},
    };
    for (const auto& c : cases) {
        std::tm local{};
        local.tm_year = c.year;
        local.tm_mon = c.month;
        local.tm_mday = c.day;
        EXPECT_EQ(DayFileNameOf(local), c.name) << c.name;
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
