// The reading pipeline in-process: the text matcher, the entries the walk
// hands out (where they lie in their files), the problems named once per
// version of a file, and following a day file that is truncated or replaced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/logcore/session.h"
#include "host/reader/day_file_name.h"
#include "host/reader/entry_filter.h"
#include "host/reader/entry_printer.h"
#include "host/reader/log_reader.h"
#include "host/reader/reading.h"
#include "host/reader/text_pattern.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reader::Entry;
using reader::EntryFilter;
using reader::EntryList;
using reader::LogReader;
using reader::Problems;
using reader::TextPattern;
using Ranges = std::vector<std::pair<size_t, size_t>>;

TextPattern Compiled(const std::string& pattern, bool ignoreCase = false) {
    std::string error;
    std::optional<TextPattern> compiled = TextPattern::Compile(pattern, ignoreCase, &error);
    EXPECT_TRUE(compiled.has_value()) << pattern << ": " << error;
    // A pattern that fails to compile has already failed the test above; the empty pattern stands
    // in so that the caller goes on without reading an empty optional.
    return compiled ? std::move(*compiled) : *TextPattern::Compile("", false, &error);
}

TEST(TextPattern, LiteralsAndPosixExpressionsMatchWhereEgrepWould) {
    struct Case {
        const char* name;
        std::string pattern;
        bool ignoreCase;
        std::string text;
        Ranges ranges;
    };
    // Ranges are byte offsets with the end left out: "CRC error" is nine bytes, so it covers 0 to
    // 9, and after "; " the next one starts at 11. Of `ab|abcd` the longest alternative wins, not
    // the first. The last text is one character in UTF-8 but two bytes, so `^.$` does not match
    // it.
    const std::vector<Case> cases = {
        {"literal", "CRC error", false, "CRC error; CRC error", {{0, 9}, {11, 20}}},
        {"literal is no regex", "a-b", false, "xa-b", {{1, 4}}},
        {"no match", "CRC", false, "crc", {}},
        {"ignore case", "CRC", true, "a crc", {{2, 5}}},
        {"posix class", "[[:digit:]]+", false, "sector 17 of 200", {{7, 9}, {13, 16}}},
        {"longest alternative", "ab|abcd", false, "abcd", {{0, 4}}},
        {"anchored", "^fan", false, "fan fan", {{0, 3}}},
        {"empty matches give no range", "x*", false, "axxb", {{1, 3}}},
        {"bytes that are no UTF-8", "\xff.", false, "a\xff\xfe", {{1, 3}}},
        {"dot is one byte", "^.$", false, "\xc2\xb0", {}},
    };
    for (const Case& c : cases) {
        const TextPattern pattern = Compiled(c.pattern, c.ignoreCase);
        EXPECT_EQ(pattern.Ranges(c.text), c.ranges) << c.name;
        // Matches and Ranges are asked separately and have to agree. `x*` is named apart because
        // it matches the empty string, and empty matches leave no range.
        EXPECT_EQ(pattern.Matches(c.text), !c.ranges.empty() || c.pattern == "x*") << c.name;
    }
    EXPECT_TRUE(Compiled("CRC error").literal());
    EXPECT_FALSE(Compiled("CRC.error").literal());
}

TEST(TextPattern, NeedlesAreWhatEveryMatchHolds) {
    // A needle's letters in lower case stand for either case, but a literal's.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"CRC error", {"CRC error"}},
        {"Pump [0-9]+ pressure", {" pressure"}},
        {"^abc*d", {"ab"}},
        {"ab?", {}},
        {"x+y", {}},
        {"ab{0}", {}},
        {"a|b", {}},
        {"(ab)c", {"abc"}},
        {"\\.txt", {".txt"}},
        {"(link|port) [0-9]+ (up|down)", {"port ", "link "}},
        {"ERROR|WARN", {"warn", "error"}},
    };
    for (const auto& [pattern, needles] : cases) {
        const TextPattern compiled = Compiled(pattern);
        std::vector<std::string> found;
        for (const reader::NeedleSearch& needle : compiled.needles()) {
            found.emplace_back(needle.needle());
            // A literal's needle keeps its own case and is searched for as it stands; an
            // expression's needle is searched for in either case, so finding it does not yet prove
            // a match.
            EXPECT_EQ(needle.foldsCase(), !compiled.literal()) << pattern;
        }
        EXPECT_EQ(found, needles) << pattern;
    }
    // Ignoring case makes even a plain word's needle fold, unlike the literal in the table above.
    const TextPattern ignoringCase = Compiled("abc", true);
    ASSERT_EQ(ignoringCase.needles().size(), 1u);
    EXPECT_TRUE(ignoringCase.needles().front().foldsCase());
}

TEST(TextPattern, RefusesWhatItCannotMatchInBoundedTimeAndMemory) {
    // The third pattern is built with its length, so the zero byte and the "(" after it belong to
    // it; a compiler that stopped at the zero would see a valid "a". The counts of the fourth
    // multiply to a million copies, those of the fifth to 100 to the tenth power, more than 64
    // bits can hold.
    const std::vector<std::string> refused = {
        "(unclosed", "(a)\\1", std::string("a\0(", 3), "(a{1000}){1000}",
        "((((((((((a{100}){100}){100}){100}){100}){100}){100}){100}){100}){100})"};
    for (const std::string& pattern : refused) {
        std::string error;
        EXPECT_FALSE(TextPattern::Compile(pattern, false, &error).has_value()) << pattern;
        EXPECT_FALSE(error.empty()) << pattern;
    }
    // Linear: a pattern that backtracking takes exponential time over.
    const TextPattern nested = Compiled("(a+)+b");
    EXPECT_FALSE(nested.Matches(std::string(60000, 'a')));
}

TEST(EntryFilter, ExcludesLeaveOutWhatTheyMatchAndNameTheirParameter) {
    // A text has to match "fail" and neither of the excludes: "failed 4800 times" passes the first
    // and falls to the four digits.
    const EntryFilter filter({}, {}, "fail", false, {"admin", "[0-9]{4}"});
    const auto text = [&](const std::string& t) { return filter.Matches("m", 1u, t); };
    EXPECT_TRUE(text("update failed"));
    EXPECT_FALSE(text("login failed for admin"));
    EXPECT_FALSE(text("failed 4800 times"));
    EXPECT_FALSE(text("all well"));
    try {
        // The faulty exclude comes second, after a good one, so the message has to quote the one
        // that failed and not simply the first.
        EntryFilter bad({}, {}, "", false, {"ok", "(x"});
        // Reached only if the constructor did not throw.
        ADD_FAILURE() << "an exclude that does not compile was taken";
    } catch (const reader::QueryError& error) {
        EXPECT_EQ(error.parameter(), "exclude");
        EXPECT_THAT(error.message(), ::testing::StartsWith("'(x' is no regular expression: "));
    }
}

// A folder of day files written as the plug-in writes them.
class ReaderFolder : public ::testing::Test {
  protected:
    static std::string Line(const std::string& clock, int level, const std::string& text) {
        // PI is written in hexadecimal without a prefix: 50000 here is the 0x50000 that Reader
        // names "Pump". The part before the text is 30 bytes long with a two-digit level, which
        // the offsets and lengths in the tests below build on.
        return "TM=" + clock + ";LV=" + std::to_string(level) + ";PI=50000;TX=" + text + "\n";
    }
    // Each call makes a new reader, but they all report to the fixture's one `problems`, so what
    // one reader has named is known to the next. A test that looks at `Entry::line` needs
    // `keepLines`.
    std::unique_ptr<LogReader> Reader(bool keepLines = true) {
        return std::make_unique<LogReader>(
            std::vector<reader::FolderSpec>{{"gw", logs + "/"}},
            std::vector<reader::ModuleName>{{0x50000, "Pump"}},
            SearchFilter{static_cast<int32_t>(kJan5), static_cast<int32_t>(kJan5 + 86399), 0},
            keepLines, problems);
    }
    EntryList ReadJan5(LogReader& reader) {
        EntryList entries;
        // Dates runs before ReadDate here, as it does in each test that reads a date by itself.
        reader.Dates();
        reader.ReadDate("20240105", &entries, false);
        return entries;
    }

    static constexpr int64_t kJan5 = 1704412800;  // 2024-01-05 00:00:00 UTC
    testing::ScopedTimeZone zone_{"UTC0"};
    testing::ScratchDirectory scratch_;
    // Only the path is made here; a test creates the folder itself. Members are initialised in the
    // order they are declared, so `scratch_` must stay above `logs`, and `logs` above `day`.
    const std::string logs = scratch_ / "logs";
    const std::string day = logs + "/20240105.txt";
    // What the readers named, in order.
    std::vector<std::string> named;
    Problems problems{[this](const reader::Problem& problem) { named.push_back(problem.message); }};
};

TEST_F(ReaderFolder, EachEntryKnowsWhereItsLineLies) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    // A damaged line between two good ones, and a line longer than a block,
    // which a reader takes whole.
    const std::string content = Line("01:00:00", 50, "first") + "TM=garbage\n" +
                                Line("02:00:00", 75, std::string(70000, 'x')) +
                                Line("03:00:00", 25, "last");
    testing::WriteFile(day, content);
    struct stat info {};
    ASSERT_EQ(stat(day.c_str(), &info), 0);
    const EntryList entries = ReadJan5(*Reader());
    // Four lines, three entries: the damaged one is left out, but its bytes still count towards
    // the offsets that follow. The first line takes bytes 0 to 36, the damaged one 11 more, so the
    // second entry must start at 47.
    ASSERT_EQ(entries.size(), 3u);
    for (const Entry& entry : entries) {
        const auto at = static_cast<size_t>(entry.offset);
        // `end` lies past the newline, while `line` is kept without it.
        EXPECT_EQ(content.substr(at, static_cast<size_t>(entry.end) - at), entry.line + "\n");
        EXPECT_EQ(entry.inode, static_cast<uint64_t>(info.st_ino));
        EXPECT_EQ(entry.module, "Pump");
    }
    EXPECT_EQ(entries[1].text, std::string(70000, 'x'));
    EXPECT_EQ(entries.back().text, "last");
}

TEST_F(ReaderFolder, ALiteralFindsTheSameLinesAsItsExpressionAcrossBlocks) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    std::string content;
    // At least five times 65536 bytes, so that the lines run over several block borders.
    for (int i = 0; content.size() < 5 * 65536; ++i) {
        // The needle also in a head, where it is no text, and in lines of every length.
        const std::string text = std::string(static_cast<size_t>(i * 37 % 300), 'z') +
                                 (i % 7 == 0 ? "needle" : "thread") + std::to_string(i);
        content += i % 11 == 0 ? "TM=01:00:00;LV=needle;PI=1;TX=x\n" : Line("01:00:00", 50, text);
    }
    testing::WriteFile(day, content);
    // A new reader for each pattern, so that no count depends on what an earlier one left behind.
    // Lines are not kept, as just their number matters.
    const auto count = [&](const std::string& pattern) {
        const std::unique_ptr<LogReader> reader = Reader(false);
        reader->Dates();
        const EntryFilter filter({}, {}, pattern, false);
        EntryList entries;
        reader::ReadLimits limits;
        limits.filter = &filter;
        reader->ReadDate("20240105", &entries, false, limits);
        return entries.size();
    };
    // Without this the comparisons below would also hold if nothing were found at all.
    EXPECT_GT(count("needle"), 100u);
    // The group and the bracket match exactly the texts the plain word does, but are written as
    // expressions; the counts differ if the plain word's search loses a line at a border or takes
    // one from a head.
    EXPECT_EQ(count("needle"), count("(needle)"));
    EXPECT_EQ(count("needle"), count("needl[e]"));
}

TEST_F(ReaderFolder, AZeroByteEndsItsTextAndLosesNoOtherEntry) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    std::string content;
    for (int i = 0; i < 500; ++i) {
        content += Line("04:00:00", 50, "line " + std::to_string(i));
        // The length 9 is needed: built from the bare literal, the string would end at the zero
        // byte and hold just "held".
        if (i == 250) content += Line("04:00:00", 50, std::string("held\0back", 9));
    }
    testing::WriteFile(day, content);
    const EntryList entries = ReadJan5(*Reader());
    ASSERT_EQ(entries.size(), 501u);
    EXPECT_EQ(entries[251].text, "held");
    // The line keeps its bytes beyond the zero, 30 of head and 9 of text, although the text stops
    // there.
    EXPECT_EQ(entries[251].line, std::string("TM=04:00:00;LV=50;PI=50000;TX=held\0back", 39));
    EXPECT_EQ(entries[500].text, "line 499");
}

// A collector stores a text with zero bytes escaped, its line marked: the
// reader shows it as the device's, found by the same patterns, and takes a
// device's backslashes as they are.
TEST_F(ReaderFolder, ACollectorsEscapedLineShowsAsTheDevicesDoes) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    // In the file the first text reads a, two backslashes, b, then a backslash and a 0. Because of
    // ZB=1 the pair becomes one backslash and the `\0` a zero byte, which ends the text before
    // "hidden". The second line has no mark, so its `\0` stays two plain characters.
    testing::WriteFile(day, "TM=04:00:00;LV=50;PI=50000;ZB=1;TX=a\\\\b\\0hidden\n" +
                                Line("04:00:01", 50, "a\\b\\0 no zero byte") +
                                "TM=04:00:02;LV=50;PI=50000;ZB=1;TX=\\0\n");
    // The second pattern is the expression for a, one backslash, b. The first line has two
    // backslashes in the file, so it is found only if the filter sees the text with its escapes
    // undone.
    for (const std::string pattern : {"", "a\\\\b"}) {
        const EntryFilter filter({}, {}, pattern, false);
        const std::unique_ptr<LogReader> reader = Reader();
        reader->Dates();
        EntryList entries;
        reader->ReadDate("20240105", &entries, false, reader::ReadLimits{&filter});
        std::vector<std::string> texts;
        for (const Entry& entry : entries) texts.push_back(entry.text);
        std::vector<std::string> expected = {"a\\b", "a\\b\\0 no zero byte"};
        // The third line's text is empty once its zero byte is undone; the empty pattern lets it
        // through, the other does not.
        if (pattern.empty()) expected.push_back("");
        EXPECT_EQ(texts, expected) << "pattern " << pattern;
    }
}

TEST_F(ReaderFolder, TheNewestAreHeldWithoutTheDay) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    // Out of time order in the file, with equal times: file order decides among them.
    testing::WriteFile(day, Line("05:00:00", 50, "a") + Line("07:00:00", 50, "b") +
                                Line("06:00:00", 50, "c") + Line("07:00:00", 50, "d") +
                                Line("01:00:00", 50, "e"));
    const std::unique_ptr<LogReader> reader = Reader();
    reader->Dates();
    const EntryFilter all({}, {}, "", false);
    std::vector<std::string> shown;
    reader::ReadInOrder(*reader, all, reader::Order{false, 3},
                         {[&](const Entry& e) { shown.push_back(e.text); }, [] {}}, false);
    // The three newest are the two of 07:00 and the one of 06:00, shown from the oldest on. "b"
    // stands above "d" in the file and so comes before it; "a" and "e" are too old.
    EXPECT_EQ(shown, (std::vector<std::string>{"c", "b", "d"}));
}

TEST_F(ReaderFolder, ALargeDayReadInPartsGivesWhatAWholeReadGives) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    // Two files of the date, the first read in parts of 100,000 bytes on the
    // pool (whole by one thread), times out of order and equal across the
    // parts' borders, a line longer than a block among them.
    std::string large, small;
    // A fixed seed gives the same file on each run; the unsigned arithmetic wraps by definition.
    uint32_t seed = 5;
    for (int i = 0; large.size() < 1000000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t second = (seed >> 8) % 600 + static_cast<uint32_t>(i / 200) * 60;
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", second / 3600 % 24, second / 60 % 60,
                      second % 60);
        const std::string text = i == 7000 ? std::string(70000, 'x') : "line " + std::to_string(i);
        large += Line(clock, 25 + static_cast<int>(seed % 4) * 25, text);
        // The small file's line takes the clock of the large file's line just written, so the two
        // times are equal and the day file has to decide.
        if (i % 100 == 0) small += Line(clock, 50, "small " + std::to_string(i));
    }
    testing::WriteFile(day, large);
    // The same name in capitals is a second file of the date.
    testing::WriteFile(logs + "/20240105.TXT", small);

    EntryList whole;
    {
        const std::unique_ptr<LogReader> reader = Reader();
        reader->Dates();
        // The reference: the date read into one list, in order, which each of the readings below
        // has to reproduce.
        reader::ReadDateInOrder(*reader, EntryFilter({}, {}, "", false), "20240105", false, false,
                                 &whole);
    }
    ASSERT_GT(whole.size(), 10000u);
    const auto key = [](const Entry& e) {
        // Day file and offset already tell which line it is; the text goes in by its size alone,
        // so that the long line is not copied for each comparison.
        return std::make_tuple(e.time, e.dayFile, e.offset, e.level, e.text.size());
    };
    for (const size_t jobs : {size_t{1}, size_t{3}}) {
        for (const std::optional<size_t> newest :
             {std::optional<size_t>(), std::optional<size_t>(7)}) {
            const std::unique_ptr<LogReader> reader = Reader();
            std::vector<decltype(key(whole.front()))> shown;
            reader::ReadInOrder(*reader, EntryFilter({}, {}, "", false),
                                 reader::Order{false, newest, jobs, 100000},
                                 {[&](const Entry& e) { shown.push_back(key(e)); }, [] {}}, false);
            std::vector<decltype(key(whole.front()))> expected;
            for (const Entry& e : whole) expected.push_back(key(e));
            // The reference runs from oldest to newest, so the seven newest are its tail.
            if (newest) expected.erase(expected.begin(), expected.end() - 7);
            ASSERT_EQ(shown.size(), expected.size()) << jobs;
            // Compared inside EXPECT_TRUE so that a failure does not print two lists of many
            // thousand keys.
            EXPECT_TRUE(shown == expected) << "jobs " << jobs << (newest ? ", newest 7" : "");
        }
    }
    EXPECT_FALSE(problems.any());
}

// What a raw printer prints of a reading, to the end.
std::string PrintedRaw(LogReader& reader, const EntryFilter& filter, const reader::Order& order,
                       const std::vector<std::string>& labels) {
    FILE* const out = tmpfile();
    // ASSERT would return without a value, which a function that returns a string cannot do; hence
    // EXPECT and a return by hand.
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return {};
    reader::Presentation how;
    how.folderLabels = labels;
    {
        const std::unique_ptr<reader::EntryPrinter> printer =
            reader::MakeEntryPrinter(reader::Format::kRaw, out, how);
        reader::PrintInOrder(reader, filter, order, *printer, false);
        printer->Finish();
    }
    std::string printed;
    // A stream that was written to must be repositioned before it is read; this also goes back to
    // the start.
    rewind(out);
    char bytes[4096];
    for (size_t got; (got = fread(bytes, 1, sizeof bytes, out)) > 0;) printed.append(bytes, got);
    fclose(out);
    return printed;
}

// A narrow reading copies the lines it prints from the reads that note them,
// as far as the room for copies goes, and reads the rest again: the bytes
// printed are the same with no room, with room that runs out in the middle of
// a day, and with room to spare; for a day in time order, one out of it, one
// of two files, and the lines of two folders taking turns after their labels.
TEST_F(ReaderFolder, ANarrowReadingPrintsTheSameBytesHoweverManyOfItsLinesItCopies) {
    // `place` is the line's number in its file. Together the five numbers form the sort key of the
    // expected output, worked out without the reader.
    struct Written {
        int date, time, folder, file, place;
        std::string line;
    };
    std::vector<Written> written;
    const std::string other = scratch_ / "other";
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    // Writes one day file and records each of its lines in `written`. `file` ranks the files of a
    // date within their folder, so on equal times the lines of 20240106.txt are expected before
    // those of 20240106.TXT.
    const auto write = [&](int folder, const std::string& name, int date, int file, int lines,
                           int (*timeOf)(int)) {
        std::string content;
        for (int i = 0; i < lines; ++i) {
            const int time = timeOf(i);
            char clock[16];
            std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", time / 3600, time / 60 % 60,
                          time % 60);
            const std::string text = (i % 3 == 0 ? "pump " : "valve ") + std::to_string(i);
            const std::string line = Line(clock, 50, text);
            content += line;
            written.push_back({date, time, folder, file, i, line});
        }
        testing::WriteFile((folder == 0 ? logs : other) + "/" + name, content);
    };
    // Lines of 40 bytes: the first day is many parts of 100,000 bytes long.
    write(0, "20240105.txt", 5, 0, 30000, [](int i) { return i * 2; });
    write(0, "20240106.txt", 6, 0, 3000, [](int i) { return i * 7919 % 86400; });
    write(0, "20240106.TXT", 6, 1, 500, [](int i) { return 80000 + i; });
    // The pumps of this folder are 21 seconds apart from second 1 on, those of the first folder 6
    // seconds apart from 0, so the output goes back and forth between the two for most of the day.
    write(1, "20240105.txt", 5, 0, 8000, [](int i) { return i * 7 + 1; });
    const EntryFilter pumps({}, {}, "pump", false);
    for (const bool both : {false, true}) {
        std::vector<Written> wanted;
        for (const Written& w : written) {
            if ((both || w.folder == 0) && w.line.find("pump") != std::string::npos) {
                wanted.push_back(w);
            }
        }
        std::sort(wanted.begin(), wanted.end(), [](const Written& a, const Written& b) {
            return std::tie(a.date, a.time, a.folder, a.file, a.place) <
                   std::tie(b.date, b.time, b.folder, b.file, b.place);
        });
        std::string expected;
        // A label stands before each line when there are two folders, and none is expected with
        // one.
        for (const Written& w : wanted) expected += (both ? (w.folder == 0 ? "gw:" : "other:") : "") + w.line;
        std::vector<reader::FolderSpec> folders{{"gw", logs + "/"}};
        if (both) folders.push_back({"other", other + "/"});
        for (const size_t jobs : {size_t{1}, size_t{3}}) {
            // The first day's pumps in the first folder come to about 400,000 bytes, so a room of
            // 200,000 covers just part of them; 8 MiB is more than the files hold altogether.
            for (const size_t room : {size_t{0}, size_t{200000}, size_t{8} << 20}) {
                LogReader reader(folders, {},
                                 SearchFilter{static_cast<int32_t>(kJan5),
                                              static_cast<int32_t>(kJan5 + 2 * 86400 - 1), 0},
                                 true, problems);
                reader::Order order{false, std::nullopt, jobs, 100000};
                order.copyBytes = room;
                EXPECT_EQ(PrintedRaw(reader, pumps, order, reader::LabelsOf(folders)), expected)
                    << (both ? "two folders" : "one folder") << ", -j " << jobs << ", room "
                    << room;
            }
        }
    }
    EXPECT_FALSE(problems.any());
}

TEST_F(ReaderFolder, ManyFoldersOfOneDateMergeInTimeOrderWithNoEntryLost) {
    // More folders than the reader keeps files open for at once.
    std::vector<reader::FolderSpec> folders;
    for (int f = 0; f < 150; ++f) {
        const std::string folder = scratch_ / ("gw" + std::to_string(f));
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        std::string content;
        for (int minute = 0; minute < 3; ++minute) {
            char clock[16];
            // Folders 0, 60 and 120 share their seconds, so the merge meets equal times as well.
            std::snprintf(clock, sizeof clock, "01:%02d:%02d", minute, f % 60);
            content += Line(clock, 50, std::to_string(f));
        }
        testing::WriteFile(folder + "/20240105.txt", content);
        folders.push_back({"gw" + std::to_string(f), folder + "/"});
    }
    for (const size_t jobs : {size_t{1}, size_t{3}}) {
        LogReader reader(
            folders, {},
            SearchFilter{static_cast<int32_t>(kJan5), static_cast<int32_t>(kJan5 + 86399), 0},
            false, problems);
        const EntryFilter all({}, {}, "", false);
        std::vector<std::pair<int64_t, int>> shown;
        reader::ReadInOrder(reader, all, reader::Order{false, std::nullopt, jobs},
                             {[&](const Entry& e) { shown.emplace_back(e.time, e.folder); }, [] {}},
                             false);
        // 150 folders with three lines each.
        ASSERT_EQ(shown.size(), 450u);
        // Pairs compare by time and then by folder number, so entries of one second also have to
        // come in the order of their folders.
        EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    }
    EXPECT_FALSE(problems.any());
}

TEST_F(ReaderFolder, AProblemOfAFileIsNamedOncePerVersionOfTheFile) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    const std::string outside = scratch_ / "elsewhere.txt";
    testing::WriteFile(outside, Line("01:00:00", 50, "outside"));
    ASSERT_EQ(symlink(outside.c_str(), day.c_str()), 0);
    const auto readByThree = [&] {
        for (int i = 0; i < 3; ++i) {
            const std::unique_ptr<LogReader> reader = Reader();
            // Confinement makes the reader refuse the link, whose target lies beside the folder
            // and not in it.
            reader->ConfineToFolders();
            EXPECT_TRUE(ReadJan5(*reader).empty());
        }
    };
    const std::string refused = day + ": a link that leads out of its folder; not read";
    readByThree();
    EXPECT_EQ(named, std::vector<std::string>{refused});
    // The longer text also changes the target's size, so the version differs even if both writes
    // get the same time stamp. The link itself is not touched.
    testing::WriteFile(outside, Line("01:00:00", 50, "outside, another version"));
    readByThree();
    // The message is the same both times; what allows the second one is the new version, not new
    // wording.
    EXPECT_EQ(named, (std::vector<std::string>{refused, refused}));
    EXPECT_TRUE(problems.any());
}

TEST_F(ReaderFolder, AFileReplacedBetweenNotingAndReadingIsNamedOncePerVersion) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    testing::WriteFile(day, Line("01:00:00", 50, "noted"));
    // The noted version's inode stays taken: no later version can be given it.
    ASSERT_EQ(link(day.c_str(), (scratch_ / "noted").c_str()), 0);
    const std::unique_ptr<LogReader> reader = Reader();
    reader->Dates();
    // The index keeps notes of lines and not their text, so the text has to be fetched from the
    // file later, after it may have changed.
    reader::DateIndex index;
    reader::ReadLimits limits;
    limits.index = &index;
    EntryList unused;
    reader->ReadDate("20240105", &unused, false, limits);
    ASSERT_EQ(index.lines.size(), 1u);
    const auto replaceBy = [&](const std::string& text) {
        testing::WriteFile(day + ".new", Line("01:00:00", 50, text));
        // The rename puts another file under the old name in one step; the notes still speak of
        // the first one.
        ASSERT_EQ(rename((day + ".new").c_str(), day.c_str()), 0);
    };
    const auto readNoted = [&] {
        Entry scratch;
        reader->ReadIndexed(index, scratch, [](const Entry& entry) {
            ADD_FAILURE() << "read from a file replaced: " << entry.text;
        });
    };
    const std::string replaced = day + " was replaced while it was read; what it held is left out";
    replaceBy("the second version");
    // Read twice to show that the second attempt adds no message; the third version below then has
    // to be named again.
    readNoted();
    readNoted();
    EXPECT_EQ(named, std::vector<std::string>{replaced});
    replaceBy("the third version");
    readNoted();
    EXPECT_EQ(named, (std::vector<std::string>{replaced, replaced}));
}

TEST_F(ReaderFolder, ALongRunningReaderRemembersABoundedNumberOfProblems) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    const std::string outside = scratch_ / "elsewhere.txt";
    // The target does not exist yet; a link may point to nothing, and the loop below writes it.
    ASSERT_EQ(symlink(outside.c_str(), day.c_str()), 0);
    const std::unique_ptr<LogReader> reader = Reader();
    reader->ConfineToFolders();
    // Forty more than are remembered, so that older ones have to be forgotten on the way.
    const size_t versions = Problems::kRemembered + 40;
    for (size_t v = 0; v < versions; ++v) {
        // Each version of a size of its own.
        testing::WriteFile(outside, std::string(v + 1, '\n'));
        ReadJan5(*reader);
        // The second reading of a version follows at once, while its problem is still remembered,
        // and must add nothing. That leaves one message for each version.
        ReadJan5(*reader);
    }
    EXPECT_EQ(named.size(), versions);
    EXPECT_EQ(problems.remembered(), Problems::kRemembered);
}

// What reaches a followed file after each kind of replacement.
TEST_F(ReaderFolder, FollowingGoesOnAfterTheFileIsTruncatedOrReplaced) {
    struct Case {
        const char* name;
        std::function<void(const std::string& day, const std::string& content)> replace;
    };
    // An ASSERT within one of these functions leaves that function only; the test itself goes on
    // after `replace` and fails at its end.
    const std::vector<Case> cases = {
        {"truncated",
         [](const std::string& path, const std::string& content) {
             // The file stays the same one but shrinks: two old lines of 38 bytes made 76, the new
             // content is a single 38. A follower that kept its old place would stand beyond the
             // end.
             ASSERT_EQ(truncate(path.c_str(), 0), 0);
             std::FILE* file = std::fopen(path.c_str(), "a");
             std::fputs(content.c_str(), file);
             std::fclose(file);
         }},
        {"replaced by rename",
         [](const std::string& path, const std::string& content) {
             testing::WriteFile(path + ".new", content);
             // Here the path leads to another file, while the old one may still be open in the
             // reader.
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         }},
        {"deleted and recreated",
         [](const std::string& path, const std::string& content) {
             // For a moment there is no file at all under the name, and the new one may even be
             // given the old one's inode number.
             ASSERT_EQ(unlink(path.c_str()), 0);
             testing::WriteFile(path, content);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, without what the last one left in it.
        ASSERT_EQ(system(("rm -rf '" + logs + "' && mkdir '" + logs + "'").c_str()), 0);
        testing::WriteFile(day, Line("01:00:00", 50, "old one") + Line("02:00:00", 50, "old two"));
        const std::unique_ptr<LogReader> reader = Reader(false);
        reader->Dates();
        // Nothing was read before, so following starts at the file's present end: the first
        // Collect below finds nothing, and the two old lines are never handed out.
        reader->PrepareFollowing();
        const EntryFilter all({}, {}, "", false);
        reader::Follower follower(*reader);
        EntryList batch;
        follower.Collect(all, &batch);
        EXPECT_TRUE(batch.empty());

        c.replace(day, Line("03:00:00", 50, "new one"));
        std::vector<std::string> seen;
        // Bounded: the watch's event is there at once on a local file system.
        for (int i = 0; i < 50 && seen.empty(); ++i) {
            follower.Collect(all, &batch);
            // Collect starts the batch afresh each time; otherwise "new one" would turn up again
            // in the second loop.
            for (const Entry& entry : batch) seen.push_back(entry.text);
            if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(seen, std::vector<std::string>{"new one"});

        // Appended by name, so the line lands in the file that is there now. It shows that
        // following moved over to that file for good and did not just read it once.
        std::FILE* file = std::fopen(day.c_str(), "a");
        std::fputs(Line("04:00:00", 50, "appended after").c_str(), file);
        std::fclose(file);
        seen.clear();
        for (int i = 0; i < 50 && seen.empty(); ++i) {
            follower.Collect(all, &batch);
            for (const Entry& entry : batch) seen.push_back(entry.text);
            if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(seen, std::vector<std::string>{"appended after"});
    }
}

// Following takes over where the reading ended: what reached the file in
// between comes first, once, and names its file and place.
TEST_F(ReaderFolder, FollowingHandsOutWhatCameBetweenTheReadingAndItsStart) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    // The last line breaks off in the middle of its PI and has no newline, as if it were still
    // being written.
    const std::string before = Line("01:00:00", 50, "read") + "TM=01:00:01;LV=50;PI=5";
    testing::WriteFile(day, before);
    const std::unique_ptr<LogReader> reader = Reader();
    EntryList read;
    reader->Dates();
    reader->ReadDate("20240105", &read, true);
    // The unfinished line is no entry yet and is not reported; it is left for the following.
    ASSERT_EQ(read.size(), 1u);
    reader->PrepareFollowing();
    std::FILE* file = std::fopen(day.c_str(), "a");
    // Joined to what was there, the PI becomes 50000 and the line is complete. The file grows
    // after PrepareFollowing and before there is a Follower.
    std::fputs("0000;TX=finished between\n", file);
    std::fclose(file);

    reader::Follower follower(*reader);
    EntryList batch;
    follower.Collect(EntryFilter({}, {}, "", false), &batch);
    ASSERT_EQ(batch.size(), 1u);
    const Entry& entry = batch.front();
    EXPECT_EQ(entry.text, "finished between");
    // The entry starts at byte 35, where its first half begins, and not at byte 57, where the file
    // ended when it was read.
    EXPECT_EQ(entry.offset, Line("01:00:00", 50, "read").size());
    EXPECT_EQ(entry.line, "TM=01:00:01;LV=50;PI=50000;TX=finished between");
    // Checked before the cast, which would turn a negative number into a huge place.
    ASSERT_GE(entry.dayFile, 0);
    EXPECT_EQ(reader->dayFiles()[static_cast<size_t>(entry.dayFile)], day);
    follower.Collect(EntryFilter({}, {}, "", false), &batch);
    // The batch held one entry before this call; it is empty now, so the line was handed out once.
    EXPECT_TRUE(batch.empty());
}

TEST(ReaderDayFiles, OnlyARealDateAndTxtMakeADayFile) {
    // 2000 is a leap year because it divides by 400, while 1900 is none. Eight digits followed by
    // .txt in either case have the right form and fail on the date alone; another ending, or
    // anything between the digits and .txt, gets the other message even though 20270102 is a real
    // date.
    const struct {
        const char* name;
        const char* note;  // empty: a day file
    } cases[] = {
        {"20270102.txt", ""},
        {"20270102.TXT", ""},
        {"20240229.txt", ""},
        {"20000229.txt", ""},
        {"20230229.txt", "20230229.txt names no date; not read"},
        {"19000229.txt", "19000229.txt names no date; not read"},
        {"20270431.txt", "20270431.txt names no date; not read"},
        {"20271301.txt", "20271301.txt names no date; not read"},
        {"20270100.txt", "20270100.txt names no date; not read"},
        {"20270102.txt.orig", "20270102.txt.orig is not a day file; not read"},
        {"20270102.txt~", "20270102.txt~ is not a day file; not read"},
        {"20270102 (1).txt", "20270102 (1).txt is not a day file; not read"},
        {"20270102.log", "20270102.log is not a day file; not read"},
    };
    for (const auto& c : cases) EXPECT_EQ(reader::NotADayFile(c.name), c.note) << c.name;
}

}  // namespace
}  // namespace logpi
