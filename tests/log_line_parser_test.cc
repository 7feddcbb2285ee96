// The line parser reads numbers exactly as atoi and a "%x" scan do.
#include "search/log_line_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace logpi {
namespace {

// Each input goes through the parser's reader and its C counterpart, so the expected values come
// from the library itself. The inputs mix leading white space, signs, "0x" prefixes and text
// without digits: "- 5" reads as 0 because a space may not follow the sign.
TEST(SearchLineParser, NumbersReadAsTheCLibraryReadsThem) {
    const char* inputs[] = {"",       "7",    "42;LV", "-5",   "+12x",  " \t\v\f\r9",
                            "- 5",    "abc",  "0",     "007",  "12abc", "fffffffb",
                            "0x1F",   "0X",   "0xg",   "-0x5", "+ff",   "80000",
                            " 60000", "FfFf", "-",     "+"};
    for (const char* input : inputs) {
        EXPECT_EQ(ReadDecimal(input), std::atoi(input)) << '"' << input << '"';
        // sscanf leaves its target alone when it finds no number, so the zero set here is what
        // ReadHex has to return for "" or "-". A sign is accepted before the prefix: "-0x5" gives
        // 0xfffffffb.
        unsigned scanned = 0;
        std::sscanf(input, "%x", &scanned);
        EXPECT_EQ(ReadHex(input), scanned) << '"' << input << '"';
    }
    EXPECT_EQ(ReadDecimal("2147483647"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation could not
    // be spelled as an int literal.
    EXPECT_EQ(ReadDecimal("-2147483648"), -2147483647 - 1);
    // Beyond 32 bits both saturate, as the 32-bit target's C library does.
    EXPECT_EQ(ReadDecimal("99999999999"), 2147483647);
    EXPECT_EQ(ReadDecimal("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(ReadHex("123456789"), 0xffffffffu);
    // A saturated value is not negated; negating it would give 1.
    EXPECT_EQ(ReadHex("-123456789"), 0xffffffffu);
    // A bounded view stops where the line ends, not at the next zero byte.
    EXPECT_EQ(ReadDecimal(std::string_view("123", 2)), 12);
    EXPECT_EQ(ReadHex(std::string_view("abc", 1)), 0xau);
}

TEST(SearchLineParser, LinesAndTheirFields) {
    // The clock is read at fixed places behind the first "TM=": hour at 0, minute at 3, second at
    // 6. In "TM=TM=23:59:59" these places hold "TM", "23" and "59", hence 0, 23, 59. The three
    // fields are 16 bits wide and not range-checked, so -1 becomes 65535 and 65536 becomes 0. The
    // text starts at the first ";TX=", and a later one belongs to it.
    const struct {
        const char* line;
        bool parses;
        uint16_t hour, minute, second;
        int32_t level;
        uint32_t module;
        const char* text;
    } cases[] = {
        {"TM=09:05:03;LV=50;PI=80000;TX=Starting Log Manager 8.2.2.108683.", true, 9, 5, 3, 50,
         0x80000, "Starting Log Manager 8.2.2.108683."},
        {"junk TM=TM=23:59:59;LV=-3;PI=fffffffb;TX=", true, 0, 23, 59, -3, 0xfffffffb, ""},
        {"junk;TM=23:59:59;LV=-3;PI=fffffffb;TX=a;TX=b", true, 23, 59, 59, -3, 0xfffffffb,
         "a;TX=b"},
        {"TM=01:02:03;LV=25;PI=;TX=no module", true, 1, 2, 3, 25, 0, "no module"},
        {"TM=01:02:03;LV=25;PI=zz;TX=x", true, 1, 2, 3, 25, 0, "x"},
        {"TM=1;LV=5;PI=1f;TX=short clock", true, 1, 0, 0, 5, 0x1f, "short clock"},
        {"TM=-1:99:65536;LV=x;PI=60000;TX=", true, 65535, 99, 0, 0, 0x60000, ""},
        {"TM=24:60:61;LV=2147483648;PI=0;TX=t", true, 24, 60, 61, 2147483647, 0, "t"},
        // A second ";LV=" where the writer puts it; the first one counts.
        {"TM=1;LV=2;X;LV=9;PI=1;TX=t", true, 1, 0, 0, 2, 1, "t"},
        {"TM=01:02:03;LV=;LV=9;PI=1;TX=t", true, 1, 2, 3, 0, 1, "t"},
        {"LV=1;PI=1;TX=no clock", false, 0, 0, 0, 0, 0, ""},
        {"TM=01:02:03;PI=1;LV=1;TX=markers out of order", false, 0, 0, 0, 0, 0, ""},
        {"TM=01:02:03;LV=1;PI=1", false, 0, 0, 0, 0, 0, ""},
        {"", false, 0, 0, 0, 0, 0, ""},
        {"continuation of a text that held a line feed", false, 0, 0, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        ParsedLine parsed;
        ASSERT_EQ(ParseLogLine(c.line, &parsed), c.parses) << c.line;
        // For a refused line the zeros in the table are mere filler and are not compared.
        if (!c.parses) continue;
        EXPECT_EQ(parsed.hour, c.hour) << c.line;
        EXPECT_EQ(parsed.minute, c.minute) << c.line;
        EXPECT_EQ(parsed.second, c.second) << c.line;
        EXPECT_EQ(parsed.level, c.level) << c.line;
        EXPECT_EQ(parsed.moduleId, c.module) << c.line;
        EXPECT_EQ(parsed.text, c.text) << c.line;
    }
}

TEST(SearchLineParser, ATextEndsAtAZeroByte) {
    using namespace std::string_literals;
    // The lines are std::string with the s suffix, since a plain literal passed as a C string
    // would end at the first zero byte and hide the rest from the parser.
    const struct {
        std::string line;
        std::string text;
    } cases[] = {
        {"TM=01:02:03;LV=50;PI=1;TX=before\0after"s, "before"},
        {"TM=01:02:03;LV=50;PI=1;TX=\0"s, ""},
        {"TM=01:02:03;LV=50;PI=1;TX=a\0\0b\0"s, "a"},
        {"TM=01:02:03;LV=50;PI=1;TX=no zero"s, "no zero"},
    };
    for (const auto& c : cases) {
        ParsedLine parsed;
        ASSERT_TRUE(ParseLogLine(c.line, &parsed)) << c.text;
        EXPECT_EQ(parsed.text, c.text);
        // The zero byte cuts the text alone; the fields before it are read as usual.
        EXPECT_EQ(parsed.moduleId, 1u);
    }
}

TEST(SearchLineParser, TheLevelIsReadAsReadDecimalReadsIt) {
    // The digit counts matter: nine digits fit 32 bits, ten may not. 2147483647 is the largest
    // level, 2147483648 saturates to it, and "0123456789" has ten digits yet is small.
    for (const char* level : {"0", "7", "007", "100", "123456789", "0123456789", "1234567890",
                              "2147483647", "2147483648", "99999999999", " 7", "+7", "-7", "",
                              "x", "12x"}) {
        const std::string line = std::string("TM=01:02:03;LV=") + level + ";PI=1;TX=t";
        ParsedLine parsed;
        ASSERT_TRUE(ParseLogLine(line, &parsed)) << line;
        EXPECT_EQ(parsed.level, ReadDecimal(level)) << line;
        // Shows that an odd level, even an empty one, does not keep the parser from finding the
        // module behind it.
        EXPECT_EQ(parsed.moduleId, 1u) << line;
    }
}

TEST(SearchLineParser, ALineBelowTheMinimumLevelIsRefusedAtItsLevel) {
    // A line at the minimum itself passes. Level -1 counts as 4294967295 in the comparison but is
    // still reported as -1.
    const struct {
        const char* line;
        uint32_t minimum;
        bool parses;
        int32_t level;
    } cases[] = {
        {"TM=01:02:03;LV=99;PI=1;TX=t", 100, false, 99},
        {"TM=01:02:03;LV=100;PI=1;TX=t", 100, true, 100},
        // Compared as unsigned: a negative level is above every minimum.
        {"TM=01:02:03;LV=-1;PI=1;TX=t", 100, true, -1},
        // Below the minimum, the rest of the line does not matter.
        {"TM=01:02:03;LV=25;PI=1", 50, false, 25},
        {"TM=01:02:03;LV=75;PI=1", 50, false, 75},
        // The level of the first ";LV=", not of the one at the writer's place.
        {"TM=1;LV=2;X;LV=9;PI=1;TX=t", 5, false, 2},
        {"x TM=01:02:03;LV=60;PI=1;TX=t", 50, true, 60},
    };
    for (const auto& c : cases) {
        ParsedLine parsed;
        EXPECT_EQ(ParseLogLine(c.line, &parsed, c.minimum), c.parses) << c.line;
        // Checked for refused lines too: the level is set even when the parser returns false, be
        // it for a low level or, as with LV=75, for a missing text.
        EXPECT_EQ(parsed.level, c.level) << c.line;
        // The head alone refuses only what the parser refuses.
        if (writer_line::HeadIsBelowLevel(c.line, c.minimum)) {
            // The implication runs one way. The line with LV=75 and no ";TX=" is refused by the
            // parser though its level is not below 50.
            EXPECT_FALSE(c.parses) << c.line;
        }
    }
    // Without these direct checks a HeadIsBelowLevel that returned false for everything would pass
    // the loop above.
    EXPECT_TRUE(writer_line::HeadIsBelowLevel("TM=01:02:03;LV=99;PI=1;TX=t", 100));
    EXPECT_TRUE(writer_line::HeadIsBelowLevel("TM=01:02:03;LV=25;PI=1", 50));
    EXPECT_FALSE(writer_line::HeadIsBelowLevel("TM=01:02:03;LV=100;PI=1;TX=t", 100));
}

}  // namespace
}  // namespace logpi
