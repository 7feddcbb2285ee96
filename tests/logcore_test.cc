// logcore end to end: the built executable with the real liblogpi.so, each
// test in a scratch working directory; and the parsers it shares with the host.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/context_window.h"
#include "host/reader/folder_labels.h"
#include "host/reader/level_names.h"
#include "host/reader/module_names.h"
#include "host/reader/number_parse.h"
#include "host/logcore/session.h"
#include "host/reader/time_parse.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

// Checks the time, label, name, level and byte-count parsers by direct calls against tables of
// input and expected value, then runs the built logcore as a child process and judges it by exit
// status, standard output and standard error. RunLogcore does the spawning, and the fixture stacks
// on it: In adds the scratch directory, Ok demands exit 0, and SearchJson turns the output lines
// into JSON. The runs of one test share nothing but the files in that scratch directory, so a
// write has to finish before the search that looks for it. The time tests also depend on the
// process's time zone, which they set before they parse.
extern char** environ;

namespace logpi {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- The parsers ---------------------------------------------------------

struct TimeCase {
    // Zone in force while the text is read. It matters for texts that name no zone of their own,
    // such as a bare date or a clock time.
    const char* zone;
    const char* text;
    // Epoch seconds, or nullopt where the parser must refuse the text instead of guessing at a
    // part of it.
    std::optional<int64_t> expected;
};

TEST(TimeParse, AcceptsTheDocumentedFormsAndNothingElse) {
    // The moment all rows take as now: midnight 1704412800 plus 43200 seconds. In the same way
    // 09:05:03 on that day is 1704412800 + 32703 = 1704445503, the value many rows expect.
    const int64_t noonUtc = 1704456000;  // 2024-01-05 12:00:00 UTC
    const TimeCase cases[] = {
        {"UTC0", "1704445503", 1704445503},
        {"UTC0", "0", 0},
        {"UTC0", "2024-01-05", 1704412800},
        {"UTC0", "2024-01-05T09:05", 1704445500},
        {"UTC0", "2024-01-05 09:05:03", 1704445503},
        {"UTC0", "2024-02-29", 1709164800},
        {"UTC0", "2100-01-01", 4102444800},  // beyond 32 bits, yet a time
        {"UTC0", "now", noonUtc},
        {"UTC0", "NOW", noonUtc},
        {"UTC0", "today", 1704412800},
        {"UTC0", "yesterday", 1704326400},
        {"UTC0", "-2h", noonUtc - 7200},
        {"UTC0", "-30m", noonUtc - 1800},
        {"UTC0", "-7d", noonUtc - 7 * 86400},
        {"UTC0", "-45s", noonUtc - 45},
        // Local means the zone's offset and rules.
        {"Europe/Berlin", "2024-07-01", 1719784800},
        {"Europe/Berlin", "2024-01-05T09:05", 1704441900},
        {"UTC0", "", std::nullopt},
        {"UTC0", "bogus", std::nullopt},
        {"UTC0", "2024-13-01", std::nullopt},
        {"UTC0", "2023-02-29", std::nullopt},
        {"UTC0", "2024-01-00", std::nullopt},
        {"UTC0", "2024-01-05T24:00", std::nullopt},
        {"UTC0", "2024-01-05T09", std::nullopt},
        {"UTC0", "2024-01-05T09:60", std::nullopt},
        {"UTC0", "2024-1-5", std::nullopt},
        {"UTC0", "-2x", std::nullopt},
        {"UTC0", "-h", std::nullopt},
        {"UTC0", "+2h", std::nullopt},
        {"UTC0", "12abc", std::nullopt},
        {"UTC0", "@1704445503", 1704445503},
        {"UTC0", "@0", 0},
        {"UTC0", "@", std::nullopt},
        {"UTC0", "@-5", std::nullopt},
        // Eight digits that are also a date could mean either: no time.
        {"UTC0", "20240105", std::nullopt},
        {"UTC0", "@20240105", 20240105},
        {"UTC0", "20241305", 20241305},  // no month 13: seconds
        {"UTC0", "09:05", 1704445500},
        {"UTC0", "09:05:03", 1704445503},
        {"UTC0", "23:59:59", 1704499199},
        {"Europe/Berlin", "09:05", 1704441900},
        {"UTC0", "24:00", std::nullopt},
        {"UTC0", "9:05", std::nullopt},
        {"UTC0", "09:05:", std::nullopt},
        // Spans as journalctl and people write them.
        {"UTC0", "-90min", noonUtc - 90 * 60},
        {"UTC0", "-3days", noonUtc - 3 * 86400},
        {"UTC0", "1 hour ago", noonUtc - 3600},
        {"UTC0", "90 minutes ago", noonUtc - 90 * 60},
        {"UTC0", "3 days ago", noonUtc - 3 * 86400},
        {"UTC0", "2h ago", noonUtc - 7200},
        {"UTC0", "1 WEEK AGO", noonUtc - 7 * 86400},
        {"UTC0", "ago", std::nullopt},
        {"UTC0", "1 fortnight ago", std::nullopt},
        {"UTC0", "-90lightyears", std::nullopt},
        {"UTC0", "hour ago", std::nullopt},
        {"UTC0", "-2d3h", noonUtc - 2 * 86400 - 3 * 3600},
        {"UTC0", "-1d12h", noonUtc - 86400 - 12 * 3600},
        {"UTC0", "2 days 3 hours ago", noonUtc - 2 * 86400 - 3 * 3600},
        {"UTC0", "-1h30", std::nullopt},
        {"UTC0", "-2d3", std::nullopt},
        {"UTC0", "-d3h", std::nullopt},
        // A named day with a clock time.
        {"UTC0", "yesterday 14:00", 1704376800},
        {"UTC0", "Today 09:05:03", 1704445503},
        {"UTC0", "yesterday 24:00", std::nullopt},
        {"UTC0", "tomorrow 14:00", std::nullopt},
        {"UTC0", "yesterday  14:00", std::nullopt},
        // ISO 8601 with its zone: the same instant whatever the local zone.
        {"Europe/Berlin", "2024-01-05T09:05:03Z", 1704445503},
        {"America/New_York", "2024-01-05T09:05:03Z", 1704445503},
        {"UTC0", "2024-01-05T10:05:03+01:00", 1704445503},
        {"UTC0", "2024-01-05T10:05:03+0100", 1704445503},
        {"UTC0", "2024-01-05T04:05:03-05", 1704445503},
        {"UTC0", "2024-01-05T09:05Z", 1704445500},
        {"UTC0", "2024-01-05T09:05:03.250Z", 1704445503},
        {"UTC0", "2024-01-05t09:05:03z", 1704445503},
        {"UTC0", "2024-01-05T09:05:03+25:00", std::nullopt},
        {"UTC0", "2024-01-05T09:05:03+1", std::nullopt},
        {"UTC0", "2024-01-05T09:05:03.Z", std::nullopt},
        {"UTC0", "2024-01-05T09:05:03 Z", std::nullopt},
        {"UTC0", "2024-01-05Z", std::nullopt},
    };
    for (const TimeCase& c : cases) {
        // Set inside the loop, so that each row is read under its own zone. The text 09:05 gives
        // 1704445500 in UTC0 but 1704441900, one hour less, in Europe/Berlin.
        testing::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(reader::ParseTime(c.text, noonUtc), c.expected) << c.zone << " " << c.text;
    }
}

// --utc: what a person types is read as UTC too, whatever the local zone.
TEST(TimeParse, WithUtcTheLocalFormsAreUtc) {
    const int64_t noonUtc = 1704456000;  // 2024-01-05 12:00:00 UTC, 13:00 in Berlin
    const struct {
        const char* text;
        // Expected when the third argument of ParseTime is false.
        int64_t local;  // read in Europe/Berlin
        int64_t utc;
    } cases[] = {
        {"2024-01-05", 1704409200, 1704412800},  {"2024-01-05 09:05", 1704441900, 1704445500},
        {"09:05", 1704441900, 1704445500},       {"today", 1704409200, 1704412800},
        {"yesterday", 1704322800, 1704326400},   {"2024-01-05T09:05Z", 1704445500, 1704445500},
        {"-2h", noonUtc - 7200, noonUtc - 7200}, {"@1704445503", 1704445503, 1704445503},
    };
    testing::ScopedTimeZone zone("Europe/Berlin");
    for (const auto& c : cases) {
        // The same text is read both ways. Forms that depend on the zone differ by Berlin's winter
        // hour of 3600 seconds; the forms with Z, with @ or with a span back from now must give
        // equal results.
        EXPECT_EQ(reader::ParseTime(c.text, noonUtc, false), c.local) << c.text;
        EXPECT_EQ(reader::ParseTime(c.text, noonUtc, true), c.utc) << c.text << " --utc";
    }
    // Shortly after midnight UTC it is already the next day in Berlin, but not in UTC.
    const int64_t late = 1704412800 - 1800;  // 2024-01-04 23:30 UTC
    // In UTC the moment is still 4 January, so today starts at 1704412800 - 86400 = 1704326400.
    EXPECT_EQ(reader::ParseTime("today", late, true), 1704326400);
    // In Berlin the clock shows 00:30 on 5 January, so today starts at 1704412800 - 3600 =
    // 1704409200.
    EXPECT_EQ(reader::ParseTime("today", late, false), 1704409200);
    // Yesterday's 14:00 in winter time, asked on the day summer time began.
    EXPECT_EQ(reader::ParseTime("yesterday 14:00", 1711886400, false), 1711803600);
}

// A label is the last part of the path that is not logs. Where two paths would share one, the
// parent's name is put in front, as in site-a/gw1; where even that cannot tell them apart, the
// later one gets a number, as in gw1~2.
TEST(FolderLabels, TheNearestFolderNameThatIsNotLogsUniqueAcrossTheSet) {
    const struct {
        const char* name;
        std::vector<std::string> paths;
        // Labels fixed by the caller, matched to the paths by position. A nullopt leaves that
        // path's label to be derived, and an empty list leaves them all.
        std::vector<std::optional<std::string>> chosen;
        // Expected labels, in the order of the paths and not sorted.
        std::vector<std::string> labels;
    } cases[] = {
        {"a device's copy", {"devices/gw1/logs"}, {}, {"gw1"}},
        {"a trailing slash", {"devices/gw1/logs/"}, {}, {"gw1"}},
        {"a working directory", {"/srv/gw1"}, {}, {"gw1"}},
        {"the current one", {"."}, {}, {"field"}},
        {"logs alone, in the current one", {"logs"}, {}, {"field"}},
        {"a parent", {"../gw7/logs"}, {}, {"gw7"}},
        {"two devices", {"a/gw1/logs", "a/gw2/logs"}, {}, {"gw1", "gw2"}},
        {"two sites, the same names",
         {"site-a/gw1/logs", "site-b/gw1/logs", "site-a/gw2"},
         {},
         {"site-a/gw1", "site-b/gw1", "gw2"}},
        {"the same folder twice", {"gw1/logs", "gw1/logs/"}, {}, {"gw1", "gw1~2"}},
        {"a working directory and its own log directory", {".", "logs"}, {}, {"field", "field~2"}},
        {"a chosen label is kept",
         {"a/gw1/logs", "b/x/logs"},
         {std::nullopt, "gw1"},
         {"gw1~2", "gw1"}},
        {"the root", {"/"}, {}, {"/"}},
        {"logs at the root", {"/logs"}, {}, {"/logs"}},
    };
    for (const auto& c : cases) {
        // The last argument plays the current directory, so relative paths resolve without
        // touching the disk's real one: both . and logs come out as field, the last part of
        // /home/eng/field.
        EXPECT_EQ(reader::UniqueLabels(c.paths, c.chosen, "/home/eng/field"), c.labels) << c.name;
    }
    // A chosen label is kept as given, so two equal ones cannot be told apart by adding a number:
    // the call is refused.
    EXPECT_THROW(reader::UniqueLabels({"a", "b"}, {"x", "x"}, "/"), reader::CommandError);
}

// The good text mixes a comment line, a blank line, hexadecimal and decimal ids, a tab, leading
// blanks and a carriage return, none of which may end up in a name.
TEST(ModuleNamesFile, LinesOfIdAndNameAndEachBadLineNamed) {
    const auto named = reader::ParseModuleNamesFile(
        "# gateway gw1\n0x10000 NetMgr\n\n  196608\tSensors  \r\n0x40000 Web-UI.2\n", "m.txt");
    // Five lines give three entries, as the comment and the blank line yield none. ASSERT stops
    // the test here, because the checks below index the vector.
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].id, 0x10000u);
    EXPECT_EQ(named[0].name, "NetMgr");
    EXPECT_EQ(named[0].source, "m.txt:2");
    // Written as 196608 in the text; decimal and hexadecimal ids mean the same number, 0x30000.
    EXPECT_EQ(named[1].id, 0x30000u);
    EXPECT_EQ(named[1].name, "Sensors");
    EXPECT_EQ(named[1].source, "m.txt:4");
    EXPECT_EQ(named[2].name, "Web-UI.2");
    const std::pair<const char*, const char*> bad[] = {
        {"0x10000\n", "m.txt:1: '0x10000' has no name after its id"},
        {"# ok\nNetMgr 0x10000\n", "m.txt:2: 'NetMgr' is no module id"},
        {"0x10000 Net Mgr\n", "m.txt:1: 'Net Mgr' cannot be a module name"},
        {"0 Nobody\n", "m.txt:1: module id 0 cannot be named"},
        {"0x10000 A\n65536 B\n", "m.txt:2: names 65536 again, after line 1"},
        {"0x1ffffffff Big\n", "m.txt:1: '0x1ffffffff' is no module id"},
    };
    // A try block instead of EXPECT_THROW, because the exit status and the message inside the
    // exception are checked as well.
    for (const auto& [text, message] : bad) {
        try {
            reader::ParseModuleNamesFile(text, "m.txt");
            // Reached when the parser accepted the bad text, which would otherwise pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const reader::CommandError& error) {
            // The same status with which logcore ends when it refuses its arguments.
            EXPECT_EQ(error.exitStatus(), 2);
            EXPECT_THAT(error.what(), HasSubstr(message)) << text;
        }
    }
    // Beside a working directory, and beside a copied log directory.
    EXPECT_EQ(reader::NamesFileOfFolder("dev/gw1", false), "dev/gw1/modules.txt");
    // With true the folder is itself the log directory, so the names file lies one level up. The
    // slash at the end must not count as a level.
    EXPECT_EQ(reader::NamesFileOfFolder("dev/gw1/logs/", true), "dev/gw1/modules.txt");
    // A bare logs has no parent in its text, so the result is a plain relative name without a
    // leading slash.
    EXPECT_EQ(reader::NamesFileOfFolder("logs", true), "modules.txt");
}

// The entries the window shows for a stream, "--" where it leaves some out.
std::vector<std::string> Windowed(reader::ContextSize size, const std::vector<std::string>& stream,
                                  const std::string& match) {
    // Filled through the callbacks below, which hold it by reference; it is declared ahead of the
    // window so that it outlives it.
    std::vector<std::string> shown;
    // The window gets three things: the test for a match, the sink that takes entries and ends of
    // days, and the call that marks a gap. All of them append to one list, so their relative order
    // is checked too.
    reader::ContextWindow window(
        size, [&](const reader::Entry& e) { return e.text.find(match) != std::string::npos; },
        reader::EntrySink{[&](const reader::Entry& e) { shown.push_back(e.text); },
                           [&] { shown.push_back("|"); }},
        [&] { shown.push_back("--"); });
    for (const std::string& text : stream) {
        // In the stream a bar stands for the end of a day. It goes in by endOfDay and must not be
        // offered as an entry, or it would use up a place in the context.
        if (text == "|") {
            window.sink().endOfDay();
            continue;
        }
        reader::Entry entry;
        entry.text = text;
        window.sink().entry(entry);
    }
    // No closing call is made: whatever the window shows has to be passed on by the time the last
    // entry or end of day has gone in.
    return shown;
}

TEST(ContextWindow, AsGrepAcrossTheEndsOfDays) {
    using Texts = std::vector<std::string>;
    // Three matches over three days. Between X1 and X2 lie four entries and between X2 and X3 just
    // one, so a small context leaves the first gap open and closes the second.
    const Texts stream = {"a", "b", "X1", "c", "|", "d", "e", "f", "X2", "|", "g", "X3", "h"};
    const struct {
        const char* name;
        // Entries of context before a match, then after it.
        reader::ContextSize size;
        Texts shown;
    } cases[] = {
        {"none", {0, 0}, {"X1", "|", "--", "X2", "|", "--", "X3"}},
        {"after", {0, 1}, {"X1", "c", "|", "--", "X2", "|", "g", "X3", "h"}},
        {"before, over a day's end",
         {2, 0},
         {"a", "b", "X1", "|", "--", "e", "f", "X2", "|", "g", "X3"}},
        {"groups that touch need no separator",
         {1, 1},
         {"b", "X1", "c", "|", "--", "f", "X2", "|", "g", "X3", "h"}},
        {"wider than the gaps",
         {5, 5},
         {"a", "b", "X1", "c", "|", "d", "e", "f", "X2", "|", "g", "X3", "h"}},
    };
    // With two before and none after, c and d fall out between X1 and X2, hence one gap mark ahead
    // of e and f. With one on either side, g is both after X2 and before X3, yet appears once and
    // without a mark.
    for (const auto& c : cases) EXPECT_EQ(Windowed(c.size, stream, "X"), c.shown) << c.name;
    // Without a match the end of day still passes through, but no entry and no gap mark does.
    EXPECT_EQ(Windowed({2, 2}, {"a", "b", "|", "c"}, "X"), (Texts{"|"})) << "no match";
}

// On the day of the change midnight and noon have different offsets from UTC, so midnight cannot
// be found by subtracting twelve hours from noon: here it lies 1711879200 - 1711839600 = 39600
// seconds back, which is eleven.
TEST(TimeParse, TodayAndYesterdayAreLocalMidnightsAcrossADaylightSavingChange) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    const int64_t noon = 1711879200;  // 2024-03-31 12:00 CEST, the day clocks went forward
    EXPECT_EQ(reader::ParseTime("today", noon), 1711839600);      // 00:00 CET
    EXPECT_EQ(reader::ParseTime("yesterday", noon), 1711753200);  // 24 h earlier, also CET
}

TEST(ValueParse, LevelsModuleIdsAndByteCounts) {
    // Names are matched without regard to case.
    EXPECT_EQ(reader::ParseLevel("Warning"), 50);
    EXPECT_EQ(reader::ParseLevel("critical"), 100);
    EXPECT_EQ(reader::ParseLevel("VERBOSE"), 25);
    EXPECT_EQ(reader::ParseLevel("error"), 75);
    // journalctl's names where they mean one of the plug-in's levels.
    EXPECT_EQ(reader::ParseLevel("crit"), 100);
    EXPECT_EQ(reader::ParseLevel("err"), 75);
    EXPECT_EQ(reader::ParseLevel("warning"), 50);
    EXPECT_EQ(reader::ParseLevel("INFO"), 25);
    for (const char* between : {"emerg", "alert", "notice", "debug"}) {
        // These journal names fall between the plug-in's levels or beyond them. They must be
        // refused as levels and at the same time recognised by the second function, so that a
        // caller can say more than that the word is unknown.
        EXPECT_EQ(reader::ParseLevel(between), std::nullopt) << between;
        EXPECT_TRUE(reader::IsJournalLevelWithoutMatch(between)) << between;
    }
    // A journal name that does have a level must not be reported as lacking one.
    EXPECT_FALSE(reader::IsJournalLevelWithoutMatch("err"));
    // A number need not be one of the four named levels, and it may be negative.
    EXPECT_EQ(reader::ParseLevel("60"), 60);
    EXPECT_EQ(reader::ParseLevel("-3"), -3);
    EXPECT_EQ(reader::ParseLevel("loud"), std::nullopt);
    EXPECT_EQ(reader::ParseLevel("12abc"), std::nullopt);
    // This is 2 to the power 32, one more than 32 bits hold. It has to be refused, not wrapped
    // round to 0.
    EXPECT_EQ(reader::ParseLevel("4294967296"), std::nullopt);
    EXPECT_EQ(reader::ParseLevel(""), std::nullopt);
    // Compares the characters; EXPECT_EQ on C strings would compare the pointers.
    EXPECT_STREQ(reader::LevelName(75), "Error");
    // A level between the named ones is valid but has no name, so callers have to be ready for a
    // null pointer.
    EXPECT_EQ(reader::LevelName(60), nullptr);

    EXPECT_EQ(reader::ParseModuleId("0x70000"), 0x70000u);
    // Ids use the whole unsigned 32-bit range, and the prefix may be in upper case. The next two
    // refusals but one, 0x100000000 and 4294967296, are the first value past that range in both
    // notations.
    EXPECT_EQ(reader::ParseModuleId("0XFFFFFFFB"), 0xFFFFFFFBu);
    EXPECT_EQ(reader::ParseModuleId("196608"), 0x30000u);
    EXPECT_EQ(reader::ParseModuleId("0x100000000"), std::nullopt);
    EXPECT_EQ(reader::ParseModuleId("4294967296"), std::nullopt);
    // A prefix without digits is no number, and must not pass as 0.
    EXPECT_EQ(reader::ParseModuleId("0x"), std::nullopt);
    EXPECT_EQ(reader::ParseModuleId("-5"), std::nullopt);
    EXPECT_EQ(reader::ParseModuleId("12abc"), std::nullopt);

    // Units are powers of 1024 whatever their spelling: 64KB is 64 times 1024, and 1.5GiB is 3
    // times 2 to the power 29, or 1610612736. A fraction needs a unit, so 1.5 alone is refused.
    // 15E still fits into 64 bits, while 16E is 2 to the power 64 and does not.
    const std::pair<const char*, std::optional<uint64_t>> bytes[] = {
        {"104857600", 104857600}, {"500M", 500ull << 20},
        {"2G", 2ull << 30},       {"2g", 2ull << 30},
        {"1.5GiB", 3ull << 29},   {"64KB", 64ull << 10},
        {"1T", 1ull << 40},       {"0", 0},
        {"15E", 15ull << 60},     {"16E", std::nullopt},
        {"1.5", std::nullopt},    {"lots", std::nullopt},
        {"", std::nullopt},       {"-1M", std::nullopt},
        {"5Q", std::nullopt},     {"1.2.3G", std::nullopt},
        {"M", std::nullopt},      {"1Mx", std::nullopt},
    };
    for (const auto& [text, expected] : bytes) {
        EXPECT_EQ(reader::ParseByteCount(text), expected) << text;
    }
}

// ---- logcore itself ------------------------------------------------------

struct Outcome {
    // Stays -1 if the process could not be started, which no exit status or signal can produce.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs logcore with `arguments` and `input` on standard input, NO_COLOR set.
Outcome RunLogcore(const std::vector<std::string>& arguments, const std::string& input = "",
                   const std::vector<std::string>& extraEnvironment = {}) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the six
    // X characters.
    char pattern[] = "/tmp/logcore-run-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string in = folder + "/in", out = folder + "/out", err = folder + "/err";
    // Has to exist before the spawn: the child opens it for reading, without the flag that would
    // create it.
    testing::WriteFile(in, input);

    std::vector<std::string> argv{LOGCORE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    // The pointers refer to the characters inside argv's strings, so argv must be complete by now
    // and stay unchanged until the spawn.
    for (std::string& a : argv) args.push_back(a.data());
    // The spawn takes no count; the null pointer marks the end of the list.
    args.push_back(nullptr);

    std::vector<std::string> environment{"NO_COLOR=1"};
    // The extra variables come ahead of the inherited ones. One such as TMPDIR may then be in the
    // list twice, and a lookup that stops at the first match finds the test's value.
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    for (char** e = environ; *e != nullptr; ++e) {
        // Searching backwards from position 0 can match at the very start only, so this is a
        // prefix test. It drops an inherited NO_COLOR in favour of the one set above.
        if (std::string(*e).rfind("NO_COLOR=", 0) != 0) environment.push_back(*e);
    }
    std::vector<char*> env;
    // Taken after the last push_back, since a growing vector moves its strings and would leave
    // earlier pointers dangling.
    for (std::string& e : environment) env.push_back(e.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The streams are files, not pipes, so the child can write any amount without waiting for
    // someone to read it.
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Outcome run;
    pid_t pid = 0;
    // Starts the program at exactly this path; posix_spawn does not search PATH.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) {
        int status = 0;
        // The output files are complete only once the child has ended, so the wait comes before
        // they are read.
        waitpid(pid, &status, 0);
        // A child killed by a signal is reported as shells do it: signal 9 gives 137. A crash thus
        // never looks like exit 0.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = testing::ReadFile(out);
    run.err = testing::ReadFile(err);
    unlink(in.c_str());
    unlink(out.c_str());
    unlink(err.c_str());
    // Removes an empty directory only, hence after the three files.
    rmdir(folder.c_str());
    return run;
}

// Goes with failed checks. By then RunLogcore has deleted its files, so this text is where a run's
// output can still be seen.
std::string Describe(const Outcome& run) {
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

class Logcore : public ::testing::Test {
  protected:
    // logcore in the scratch directory.
    Outcome In(std::vector<std::string> arguments, const std::string& input = "") {
        // Put in front of the command, as --dir belongs to logcore itself and not to one of its
        // commands.
        arguments.insert(arguments.begin(), {"--dir", scratch_.path()});
        return RunLogcore(arguments, input);
    }
    Outcome Ok(std::vector<std::string> arguments, const std::string& input = "") {
        Outcome run = In(std::move(arguments), input);
        // An EXPECT, since the ASSERT forms return without a value and cannot be used here. The
        // failure is recorded and the caller still gets the outcome.
        EXPECT_EQ(run.status, 0) << Describe(run);
        return run;
    }
    // The given arguments follow the search command and its format, so they can be options of
    // search only. An exception from a line that is not JSON fails the test that called.
    std::vector<nlohmann::json> SearchJson(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), {"search", "--format", "jsonl"});
        std::vector<nlohmann::json> entries;
        for (const std::string& line : testing::SplitLines(Ok(arguments).out)) {
            entries.push_back(nlohmann::json::parse(line));  // throws on bad JSON
        }
        return entries;
    }

    // GoogleTest builds a new fixture object for each test, so each starts with a directory of its
    // own.
    testing::ScratchDirectory scratch_;
};

// Returns the first entry with exactly this text, or null if there is none. The pointer leads into
// the given vector and may be followed only while that vector exists.
const nlohmann::json* FindText(const std::vector<nlohmann::json>& entries,
                               const std::string& text) {
    for (const nlohmann::json& entry : entries) {
        if (entry.at("text") == text) return &entry;
    }
    return nullptr;
}

TEST_F(Logcore, AWrittenMessageIsFoundInEveryFormat) {
    Ok({"write", "--module", "0x30000", "--level", "error", "--xml", "disk < full & 90%"});
    Ok({"write", "plain text, the default level"});

    // jsonl: one JSON object per entry.
    const auto entries = SearchJson({"--module-name", "0x30000=Storage"});
    const nlohmann::json* disk = FindText(entries, "disk < full & 90%");
    // An ASSERT, because the pointer is followed on the next line.
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->at("module"), "Storage");
    EXPECT_EQ(disk->at("level"), 75);
    EXPECT_EQ(disk->at("level_name"), "Error");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // The message got its time in another process a little earlier, so two minutes of difference
    // are allowed.
    EXPECT_NEAR(disk->at("epoch").get<double>(), static_cast<double>(now), 120);
    const nlohmann::json* plain = FindText(entries, "plain text, the default level");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->at("module"), "logcore");
    EXPECT_EQ(plain->at("level"), 50);
    // The log also holds entries the test did not write, such as this one from the start of the
    // log manager. That is why tests here look for texts or filter by module before they compare
    // lists.
    EXPECT_NE(FindText(entries, "Starting Log Manager 8.2.2.108683."), nullptr);

    // xml: every line a document as the plug-in sent it.
    const Outcome xml = Ok({"search", "--format", "xml", "--module-name", "196608=Storage"});
    bool found = false;
    const auto documents = testing::SplitLines(xml.out);
    // Guards the call of back() further down, which needs at least one line.
    ASSERT_FALSE(documents.empty());
    for (const std::string& line : documents) {
        TiXmlDocument document;
        document.Parse(line.c_str());
        ASSERT_FALSE(document.Error()) << line;
        const TiXmlElement* logs = document.FirstChildElement("Tuka")->FirstChildElement("Logs");
        ASSERT_NE(logs, nullptr) << line;
        // The module's name serves as the element's name, so the entries of module 196608 are
        // found under the name given on the command line.
        for (const TiXmlElement* e = logs->FirstChildElement("Storage"); e;
             e = e->NextSiblingElement("Storage")) {
            // GetText gives null for an element without text, and a string must not be built from
            // null. The text is compared after parsing, with its escapes already resolved.
            found = found || (e->GetText() && std::string(e->GetText()) == "disk < full & 90%");
        }
    }
    EXPECT_TRUE(found) << xml.out;
    // The output closes with a document whose Logs element holds no entries.
    EXPECT_EQ(documents.back(), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>)"
                                R"(<Tuka><Logs ID="524288"></Logs></Tuka>)");

    // table: aligned columns with the level's name.
    const Outcome table = Ok({"search", "--module-name", "0x30000=Storage"});
    const auto rows = testing::SplitLines(table.out);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_THAT(rows[0], HasSubstr("LEVEL"));
    std::string row;
    for (const std::string& r : rows) {
        if (r.find("disk < full") != std::string::npos) row = r;
    }
    // If no row was found, the empty string fails this match. The pattern has to fit the whole
    // row, and the repeated blanks leave the width of the columns open.
    EXPECT_THAT(row,
                ::testing::MatchesRegex(
                    "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}  Error +Storage +disk < full & 90%"));
    // The heading and the value below it must begin at the same offset, which is what makes the
    // columns line up.
    EXPECT_EQ(row.find("Storage"), rows[0].find("MODULE"));
    EXPECT_EQ(row.find("disk"), rows[0].find("TEXT"));
}

TEST_F(Logcore, WriteTakesOneMessagePerArgumentOrPerInputLine) {
    Ok({"write", "--module", "12", "first", "second"});
    // Four input lines give three messages: the blank one is dropped, and the last counts although
    // no newline ends it.
    Ok({"write", "--module", "12", "--level", "Verbose"}, "third\nfourth\n\nfifth");
    // A newline inside an argument does not split it: one message arrives, with a blank in place
    // of the newline.
    Ok({"write", "--module", "12", "two\nlines"});
    std::vector<std::pair<std::string, int>> found;
    for (const auto& entry : SearchJson({"--module-name", "12=Twelve"})) {
        if (entry.at("module") == "Twelve") found.emplace_back(entry.at("text"), entry.at("level"));
    }
    const std::vector<std::pair<std::string, int>> expected{{"first", 50}, {"second", 50},
                                                            {"third", 25}, {"fourth", 25},
                                                            {"fifth", 25}, {"two lines", 50}};
    // Compared as a list, so the order of writing has to survive the search as well.
    EXPECT_EQ(found, expected);
}

TEST_F(Logcore, WriteTimeAndSearchRangeAndLevel) {
    // Worked out in this process, to be compared with what the child makes of today. The child
    // inherits the environment, and so the same time zone.
    const int64_t midnight = reader::LocalMidnight(static_cast<int64_t>(std::time(nullptr)));
    Ok({"write", "--time", "today", "--level", "100", "at midnight"});
    Ok({"write", "--level", "25", "quiet"});

    auto entries =
        SearchJson({"--since", std::to_string(midnight), "--until", std::to_string(midnight)});
    // Both bounds name the same second and the entry of that second is found, so the range
    // includes its two ends.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("text"), "at midnight");
    EXPECT_EQ(entries[0].at("epoch"), midnight);
    EXPECT_EQ(entries[0].at("level_name"), "Critical");

    // The option sets a floor, not an exact level: from 50 upwards the message at 100 stays and
    // the one at 25 goes.
    entries = SearchJson({"--level", "Warning"});
    EXPECT_NE(FindText(entries, "at midnight"), nullptr);
    EXPECT_EQ(FindText(entries, "quiet"), nullptr);
    // Shows that the quiet message was written, so that its absence above is due to the level.
    EXPECT_NE(FindText(SearchJson(), "quiet"), nullptr);

    const Outcome none = Ok({"search", "--since", "yesterday", "--until", "-1d"});
    // Finding nothing is no failure: Ok has already demanded exit 0, and the output says so in
    // words.
    EXPECT_EQ(none.out, "No entries.\n");
}

TEST_F(Logcore, BytesThatAreNoUtf8PassThroughAndStayValidJson) {
    // The bytes c3 a9 are one valid character, while ff and fe never occur in UTF-8. The table
    // must return them unchanged; JSON must be valid UTF-8, so there each of the two becomes the
    // replacement character ef bf bd.
    const std::string text = "caf\xc3\xa9 \xff\xfe end";
    Ok({"write", "--module", "0x30000", text});
    EXPECT_THAT(Ok({"search"}).out, HasSubstr(text));
    const nlohmann::json* entry =
        FindText(SearchJson(), "caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end");
    EXPECT_NE(entry, nullptr);
}

TEST_F(Logcore, ConfigPrintsChangesAndKeepsThem) {
    Outcome run = Ok({"config"});
    EXPECT_THAT(run.out, HasSubstr("Maximum log age:     90 days"));
    // 100 times 1048576. The byte count is exact, and the text in brackets is the same number in a
    // larger unit.
    EXPECT_THAT(run.out, HasSubstr("104857600 bytes (100 MiB)"));
    EXPECT_THAT(run.out, HasSubstr("Verbose 25, Warning 50, Error 75, Critical 100"));

    run = Ok({"config", "--max-age", "30", "--min-free", "500M"});
    EXPECT_THAT(run.out, HasSubstr("Maximum log age:     30 days"));
    EXPECT_THAT(run.out, HasSubstr("524288000 bytes (500 MiB)"));
    // Looks into the settings file itself, so a change that was merely printed would not pass.
    EXPECT_THAT(testing::ReadFile(scratch_ / "logpi.xml"),
                HasSubstr(R"(<MaximumLogAge value="30" />)"));

    // Sets one value alone; the 30 days from the run before must still be there, not the default
    // of 90. The 1.5G are 1.5 times 1073741824 = 1610612736 bytes.
    run = Ok({"config", "--min-free", "1.5G"});
    EXPECT_THAT(run.out, HasSubstr("Maximum log age:     30 days"));
    EXPECT_THAT(run.out, HasSubstr("1610612736 bytes (1.50 GiB)"));
    // Another process, given no values, has to find the last ones in the file.
    EXPECT_THAT(Ok({"config"}).out, HasSubstr("1610612736 bytes"));
}

TEST_F(Logcore, VersionIsLogcoresOwnAndTouchesNothing) {
    EXPECT_EQ(Ok({"--version"}).out, "logcore 8.2.2.108683\n");
    // The path leads nowhere and the call still succeeds, so the version does not come from the
    // plug-in. With the config command the same path ends in status 1.
    EXPECT_EQ(RunLogcore({"--version", "--plugin", "/nonexistent/liblogpi.so"}).status, 0);
    EXPECT_TRUE(testing::ListNames(scratch_.path()).empty());
}

TEST_F(Logcore, DemoRunsInAFreshFolderAndShowsItsFiles) {
    // The demo picks its own folder, so it is run without --dir and led into the scratch directory
    // by TMPDIR. The files of RunLogcore itself lie under /tmp and do not add to the count below.
    const Outcome run = RunLogcore({"demo"}, "", {"TMPDIR=" + scratch_.path()});
    ASSERT_EQ(run.status, 0) << Describe(run);
    const auto names = testing::ListNames(scratch_.path());
    // Exactly one new folder, whose name is not known in advance and is read from the listing.
    ASSERT_EQ(names.size(), 1u);
    const std::string folder = scratch_ / names[0];
    EXPECT_THAT(run.out, HasSubstr("Working in " + folder));
    EXPECT_THAT(run.out, HasSubstr("Maximum log age:     30 days"));
    EXPECT_THAT(run.out, HasSubstr("Critical  Sensors"));
    EXPECT_THAT(run.out, HasSubstr("Update check failed: <https://updates.example.net/>"));
    const size_t table = run.out.find("TIME  "), end = run.out.find("Day file");
    // A heading that was not found gives npos, the largest value there is, and fails here, before
    // substr would throw on it.
    ASSERT_LT(table, end);
    // Verbose lies below the search's level.
    EXPECT_THAT(run.out.substr(table, end - table), Not(HasSubstr("eth0: link up")));
    EXPECT_THAT(run.out, HasSubstr("TM="));
    EXPECT_THAT(run.out, HasSubstr("Settings file " + folder + "/logpi.xml"));
    EXPECT_THAT(run.out, HasSubstr(R"(<MaximumLogAge value="30" />)"));
    EXPECT_TRUE(testing::FileExists(folder + "/logpi.xml"));
}

struct BadCall {
    std::vector<std::string> arguments;
    // In these rows 2 stands for a call refused because of its arguments, and 1 for a plug-in that
    // could not be loaded.
    int status;
    // A part of the expected message, so the row need not repeat what comes before or after it.
    const char* message;
};

TEST_F(Logcore, BadArgumentsAreNamed) {
    const BadCall calls[] = {
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{}, 2, "a command is needed"},
        {{"write", "--level", "loud", "x"}, 2, "--level: 'loud' is no level"},
        {{"write", "--module", "0x1g", "x"}, 2, "--module: '0x1g'"},
        {{"write", "--time", "soon", "x"}, 2, "--time: 'soon' is no time"},
        {{"search", "--since", "2024-13-45"}, 2, "--since: '2024-13-45' is no time"},
        {{"search", "--until", "2100-01-01"}, 2, "--until: '2100-01-01' lies outside"},
        {{"search", "--format", "html"}, 2, "--format: 'html'"},
        {{"search", "--since", "20261201"},
         2,
         "--since: '20261201' could be the date 2026-12-01 or epoch seconds: write 2026-12-01 "
         "or @20261201"},
        {{"search", "--since", "10:00", "--until", "09:00"}, 2, "--until: "},
        {{"search", "--since", "@12x"}, 2, "--since: '@12x' is no time"},
        {{"search", "-p", "notice"}, 2, "--level: 'notice' has no level of the log manager"},
        {{"search", "-p", "..debug"}, 2, "--level: 'debug' has no level of the log manager"},
        {{"search", "-f", "--until", "now"}, 2, "--until: a search that follows the log"},
        {{"search", "-f", "-r"}, 2, "--follow and --reverse"},
        {{"search", "-g", "(unclosed"}, 2, "--grep: '(unclosed' is no regular expression: missing )"},
        {{"search", "-u", "12abc"}, 2, "--module: '12abc'"},
        {{"search", "-u", "Bogus"},
         2,
         "--module: 'Bogus' is no module name in force (StreamPI, logcore, LogPI)"},
        {{"search", "-p", "err..loud"}, 2, "--level: 'loud' is no level"},
        {{"search", "-p", "crit..err"}, 2, "--level: 'crit..err' ends below where it starts"},
        {{"search", "-p", ".."}, 2, "--level: '..' names no level"},
        {{"search", "--folder", "gw9"}, 2, "--folder: 'gw9' is no folder's label"},
        {{"search", "--since", "1 fortnight ago"}, 2, "--since: '1 fortnight ago' is no time"},
        {{"search", "--modules", "/nonexistent/names"},
         2,
         "cannot read the names file /nonexistent/names"},
        {{"search", "--label", "gw=/elsewhere"}, 2, "--label: '/elsewhere' is no folder"},
        {{"search", "--session", "-D", "logs"}, 2, "--session runs in one working directory"},
        {{"search", "--session", "-o", "raw"}, 2, "--session: the result documents hold no"},
        {{"stats", "--by", "week"}, 2, "--by: 'week' is none of day, hour"},
        // A count never takes the next option's name, a sign or a fraction.
        {{"search", "-n", "--no-pager"}, 2, "--lines: '--no-pager' is no number from 0 to"},
        {{"search", "-C", "-1"}, 2, "--context: '-1' is no number from 0 to"},
        {{"search", "-A", "2.5"}, 2, "--after-context: '2.5' is no number"},
        {{"search", "-j", "0"}, 2, "--jobs: '0' is no number from 1 to 1024"},
        {{"stats", "--top", "x"}, 2, "--top: 'x' is no number"},
        {{"write", "-D", "logs", "x"}, 2, "several --dir, -D and --label are for search"},
        {{"search", "--module-name", "0x30000=Bad Name"}, 2, "--module-name: 'Bad Name'"},
        {{"search", "--module-name", "Storage"}, 2, "--module-name: 'Storage' is not of the form"},
        {{"config", "--min-free", "lots"}, 2, "--min-free: 'lots' is no byte count"},
        {{"config", "--max-age", "-3"}, 2, "--max-age: '-3'"},
        {{"write", "--bogus"}, 2, "--bogus"},
        {{"--plugin", "/nonexistent/liblogpi.so", "config"}, 1, "cannot load /nonexistent"},
        {{"--dir", "/nonexistent/dir", "config"}, 2, "--dir: cannot enter /nonexistent/dir"},
#ifdef LOGPI_FORWARD
        // forward speaks as itself, as it does at work.
        {{"forward", "--state", "cursor"}, 2, "logcore forward: --to is required"},
        {{"forward", "--to", "relp://127.0.0.1:9", "--state", "cursor", "--since", "20261201"},
         2,
         "logcore forward: --since: '20261201' could be the date 2026-12-01 or epoch seconds"},
        {{"--dir", ".", "forward", "--to", "relp://127.0.0.1:9", "--state", "cursor"},
         2,
         "logcore forward: its one folder is given by --dir or -D after the word forward"},
#endif
    };
    for (const BadCall& call : calls) {
        // Run without the fixture's --dir, as some rows give their own or test a call with no
        // arguments at all. HOME points to a folder that does not exist, so files under the real
        // one cannot affect the outcome.
        const Outcome run = RunLogcore(call.arguments, "", {"HOME=/nonexistent"});
        EXPECT_EQ(run.status, call.status) << Describe(run);
        EXPECT_THAT(run.err, HasSubstr(call.message)) << Describe(run);
        // The complaint has to fit on one line, with no usage text after it.
        EXPECT_EQ(testing::SplitLines(run.err).size(), 1u) << Describe(run);
    }
    EXPECT_TRUE(testing::ListNames(scratch_.path()).empty());
}

TEST_F(Logcore, APlugInFailureNamesTheEntryPointAndItsStatus) {
    // A log directory whose parent is missing cannot be prepared.
    testing::WriteFile(scratch_ / "logpi.xml",
                       "<Options><LogSubdirectory value=\"missing/logs\" /></Options>");
    const Outcome run = In({"write", "lost?"});
    // Status 1 and not 2: the arguments were fine, and the failure came from the plug-in.
    EXPECT_EQ(run.status, 1) << Describe(run);
    // Compares the whole of standard error, so no second message may go with this one.
    EXPECT_EQ(
        run.err,
        "logcore: Open failed: -2, the log directory or today's file could not be prepared\n");
}

// logcore's commands in the order it lists them; forward where it is built.
const std::vector<std::string> kCommands = {"write", "search", "stats", "config", "serve", "names",
                                            "fleet",
#ifdef LOGPI_FORWARD
                                            "forward",
#endif
                                            "ingest", "demo"};

TEST_F(Logcore, EveryCommandHasHelp) {
    for (const std::string& command : kCommands) {
        const Outcome run = RunLogcore({command, "--help"});
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_THAT(run.out, HasSubstr("Usage: logcore " + command)) << command;
    }
    EXPECT_THAT(RunLogcore({"--help"}).out, HasSubstr("Subcommands:"));
}

TEST_F(Logcore, TheOverviewAndTheFaultsListEveryCommand) {
    const Outcome help = RunLogcore({"--help"});
    ASSERT_EQ(help.status, 0) << Describe(help);
    const std::vector<std::string> lines = testing::SplitLines(help.out);
    auto line = std::find(lines.begin(), lines.end(), "Subcommands:");
    ASSERT_NE(line, lines.end()) << help.out;
    // One line each, "  NAME   summary", to the end of the overview.
    std::vector<std::string> listed;
    // Takes the word between the two leading blanks and the next blank. In a line that starts with
    // two blanks and write, the next blank is at 7, so the length is 7 - 2 = 5. The loop ends at
    // the first line that is not indented.
    for (++line; line != lines.end() && line->rfind("  ", 0) == 0; ++line) {
        listed.push_back(line->substr(2, line->find(' ', 2) - 2));
    }
    // Equal lists mean equal order too, so a new command has to be put into kCommands at the place
    // where the help shows it.
    EXPECT_EQ(listed, kCommands) << help.out;
    // Nor is one named apart, after them.
    EXPECT_TRUE(std::all_of(line, lines.end(), [](const std::string& l) { return l.empty(); }))
        << help.out;

    std::string commas, ending;
    for (size_t i = 0; i < kCommands.size(); ++i) {
        commas += (i == 0 ? "" : ", ") + kCommands[i];
        // Builds the same list as a sentence, with a comma between names but the word or ahead of
        // the last, as in ingest or demo.
        ending += (i == 0 ? "" : i + 1 == kCommands.size() ? " or " : ", ") + kCommands[i];
    }
    // The two faults spell the list differently: an unknown command gets it with commas
    // throughout, a missing one gets it with or at the end.
    EXPECT_THAT(RunLogcore({"frobnicate"}).err, HasSubstr("(commands: " + commas + ")"));
    EXPECT_THAT(RunLogcore({}).err, HasSubstr("a command is needed: " + ending + " (see"));
}

// The long options a help text lists, e.g. "--module-name".
std::vector<std::string> LongOptions(const std::string& help) {
    std::vector<std::string> options;
    for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        size_t end = at + 2;
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // outside ASCII can have.
        while (end < help.size() &&
               (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) {
            ++end;
        }
        // Two hyphens with no name after them are not an option.
        if (end > at + 2) options.push_back(help.substr(at, end - at));
        // The loop adds 2 before it searches on, so the next search starts exactly at end. For
        // --to at position 0, end is 4, at becomes 2, and the search resumes at 4.
        at = end - 2;
    }
    return options;
}

TEST_F(Logcore, TheManPageDescribesEveryOptionOfTheHelp) {
    const std::string page = testing::ReadFile(LOGCORE_MANPAGE);
    // Stops with the path in the message when the page could not be read, instead of reporting
    // option after option as missing.
    ASSERT_FALSE(page.empty()) << LOGCORE_MANPAGE;
    std::vector<std::string> helps = kCommands;
    helps.insert(helps.begin(), "");
    for (const std::string& command : helps) {
        // The entry without a command stands for the help of logcore as a whole, which has no
        // section of its own to look for in the page.
        const std::vector<std::string> arguments = !command.empty()
                                                       ? std::vector<std::string>{command, "--help"}
                                                       : std::vector<std::string>{"--help"};
        const Outcome run = RunLogcore(arguments);
        ASSERT_EQ(run.status, 0) << Describe(run);
        if (!command.empty()) {
            // The newline belongs to the pattern, so that a longer heading that merely begins with
            // the command's name does not count.
            EXPECT_THAT(page, HasSubstr(".SS " + command + "\n")) << command;
        }
        const std::vector<std::string> options = LongOptions(run.out);
        // With no options found, the loop below would check nothing and the test would pass for no
        // reason.
        EXPECT_FALSE(options.empty()) << command;
        for (const std::string& option : options) {
            std::string troff;  // troff spells a hyphen \-
            // Doubles up the spelling for the search: --by is looked for as \-\-by, the way the
            // page has to write it.
            for (char c : option) troff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_THAT(page, HasSubstr(troff)) << "logcore " << command << " " << option;
        }
    }
}

}  // namespace
}  // namespace logpi
