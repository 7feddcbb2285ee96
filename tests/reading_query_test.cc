// The reading query that every front end fills: the words it is read from,
// its check as a whole, and the filter it makes. A fault names the
// parameter in the query's words, and says what is wrong without it.
#include "host/reader/reading_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/reader/entry_filter.h"

namespace logpi {
namespace {

using reader::QueryError;
using reader::ReadingQuery;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The clock handed to ReadTime, so that results don't depend on when the test runs. "-2h" counts
// back from it, and the fault for "soon" quotes it as an example, so a change here has to be made
// in that expected text too.
constexpr int64_t kNow = 1704445503;  // 2024-01-05 09:05:03 UTC

// Two spellings handed to Validate as its ParameterSpelling: "since" becomes "--since" with Dashed
// and stays "since" with Bare.
std::string Dashed(const std::string& parameter) { return "--" + parameter; }
std::string Bare(const std::string& parameter) { return parameter; }

// The fault `read` throws; a QueryError of its own when it throws none.
QueryError FaultOf(const std::function<void()>& read) {
    try {
        // Only a QueryError becomes a return value; an exception of another type leaves FaultOf
        // and fails the calling test.
        read();
    } catch (const QueryError& error) {
        return error;
    }
    // No case here expects a fault in a parameter called "none", so a test can compare with it to
    // show that a query was accepted.
    return QueryError("none", "nothing was refused");
}

TEST(QueryWords, AFaultNamesItsParameterAndWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<void()> read;
        const char* parameter;
        // Only the start of the message, compared with StartsWith: several of these texts stop
        // before the real message ends, some inside an open parenthesis.
        const char* message;
    };
    // The range and module cases capture this by reference, so it has to outlive the calls in the
    // loop below.
    ReadingQuery query;
    // "20261201" reads as a date and as seconds, so it is refused with both clear spellings
    // offered. The 24 digits don't fit into 64 bits and must count as out of range, not wrap into
    // some valid time. In "crit..err" the bounds are 100 and 75, hence "75 < 100".
    const Case cases[] = {
        {"no time", [] { reader::ReadTime("since", "soon", kNow); }, "since",
         "'soon' is no time (epoch seconds as @1704445503"},
        {"a date or seconds", [] { reader::ReadTime("until", "20261201", kNow); }, "until",
         "'20261201' could be the date 2026-12-01 or epoch seconds: write 2026-12-01 or "
         "@20261201"},
        {"beyond 2038", [] { reader::ReadTime("since", "2100-01-01", kNow); }, "since",
         "'2100-01-01' lies outside 1970-01-01 to 2038-01-19"},
        {"seconds beyond any clock",
         [] { reader::ReadTime("since", "123456789012345678901234", kNow, false, true); }, "since",
         "'123456789012345678901234' lies outside"},
        {"no level", [] { reader::ReadLevel("loud"); }, "level", "'loud' is no level (a number"},
        {"a syslog level the log has none of", [] { reader::ReadLevel("notice"); }, "level",
         "'notice' has no level of the log manager to match it"},
        {"a range of no levels", [&] { reader::ReadLevelRange("..", query); }, "level",
         "'..' names no level on either side (FROM..TO)"},
        {"a range downwards", [&] { reader::ReadLevelRange("crit..err", query); }, "level",
         "'crit..err' ends below where it starts (75 < 100)"},
        {"a bad bound of a range", [&] { reader::ReadLevelRange("err..loud", query); }, "level",
         "'loud' is no level"},
        {"neither id nor name", [&] { reader::ReadModule("12abc", query); }, "module",
         "'12abc' is no module id (decimal, or hexadecimal with 0x) and no name"},
    };
    for (const Case& c : cases) {
        const QueryError error = FaultOf(c.read);
        EXPECT_EQ(error.parameter(), c.parameter) << c.name;
        EXPECT_THAT(error.message(), StartsWith(c.message)) << c.name;
        EXPECT_EQ(std::string(error.what()), error.parameter() + ": " + error.message()) << c.name;
    }
}

TEST(QueryWords, DigitsAreSecondsForAProgramAndAmbiguousForAPerson) {
    // The fifth argument lets bare digits count as seconds: the same text without it is refused in
    // the test above. A leading @ settles it without the argument, and the ten digits of
    // 1704445503 pass as they are.
    EXPECT_EQ(reader::ReadTime("since", "20261201", kNow, false, true), 20261201);
    EXPECT_EQ(reader::ReadTime("since", "0", kNow, false, true), 0);
    EXPECT_EQ(reader::ReadTime("since", "@20261201", kNow), 20261201);
    EXPECT_EQ(reader::ReadTime("since", "1704445503", kNow), 1704445503);
    // With the fourth argument true the date means 00:00:00 UTC, whatever the machine's time zone:
    // 1704412800 is kNow less 9 h 5 min 3 s.
    EXPECT_EQ(reader::ReadTime("since", "2024-01-05", kNow, true), 1704412800);
    EXPECT_EQ(reader::ReadTime("since", "-2h", kNow), kNow - 7200);
}

TEST(QueryWords, ALevelRangeSetsBothBoundsAndReturnsThemAsWritten) {
    struct Case {
        const char* text;
        int32_t level;
        std::optional<int32_t> highest;
        // The bounds as typed, not as resolved: "Warning" keeps its capital, and an open side is
        // an empty string.
        std::pair<std::string, std::string> bounds;
    };
    // One level alone sets just the lower bound, like "60..". An open lower side gives 0, an open
    // upper side leaves highestLevel unset. 60 lies between Warning (50) and err (75), so a number
    // needs no name, and equal bounds are a valid range.
    const Case cases[] = {
        {"err", 75, std::nullopt, {"err", ""}}, {"Warning..crit", 50, 100, {"Warning", "crit"}},
        {"..Warning", 0, 50, {"", "Warning"}},  {"60..", 60, std::nullopt, {"60", ""}},
        {"75..75", 75, 75, {"75", "75"}},
    };
    for (const Case& c : cases) {
        // A fresh query for each case, or the 50 that "..Warning" sets could still stand when
        // "60.." is checked for no upper bound.
        ReadingQuery query;
        EXPECT_EQ(reader::ReadLevelRange(c.text, query), c.bounds) << c.text;
        EXPECT_EQ(query.level, c.level) << c.text;
        EXPECT_EQ(query.highestLevel, c.highest) << c.text;
    }
}

TEST(QueryWords, ModulesGoByIdOrByName) {
    ReadingQuery query;
    // Each call adds to the same query and keeps the order given. 65536 is read as decimal, and
    // "pump_2" is a name although it holds a digit; "12abc", which starts with digits, is refused
    // above.
    for (const char* text : {"0x30000", "Pump", "65536", "pump_2"}) reader::ReadModule(text, query);
    EXPECT_EQ(query.moduleIds, (std::vector<uint32_t>{0x30000, 65536}));
    EXPECT_EQ(query.moduleNames, (std::vector<std::string>{"Pump", "pump_2"}));
}

TEST(ReadingQuery, FoldersAreChosenByLabelInTheOrderTheyHave) {
    const std::vector<std::string> labels = {"gw1", "gw2", "gw3"};
    ReadingQuery query;
    // No folder named means all of them.
    EXPECT_EQ(reader::ChosenFolders(query, labels), (std::vector<size_t>{0, 1, 2}));
    query.folders = {"gw3", "gw1", "gw3"};
    // The result holds indices into labels, in the order of labels and without repeats: gw3, gw1,
    // gw3 gives 0 and 2.
    EXPECT_EQ(reader::ChosenFolders(query, labels), (std::vector<size_t>{0, 2}));
    // One unknown label is enough to refuse the query, even beside a known one.
    query.folders = {"gw1", "gw9"};
    const QueryError unknown = FaultOf([&] { reader::ChosenFolders(query, labels); });
    EXPECT_EQ(unknown.parameter(), "folder");
    EXPECT_EQ(unknown.message(), "'gw9' is no folder's label (labels: gw1, gw2, gw3)");
}

TEST(ReadingQuery, ValidateNamesTheFaultAndSpellsTheOtherParameterAsTheFrontEndDoes) {
    ReadingQuery backwards;
    // Makes the fault print its times in UTC, so the expected text holds in any time zone.
    backwards.utc = true;
    backwards.since = 1704448800;  // 2024-01-05 10:00:00 UTC
    backwards.until = backwards.since - 3600;
    // The spelling applies only to the other parameter inside the message; parameter() stays the
    // plain "until" in both rounds.
    const std::pair<reader::ParameterSpelling, std::string> spellings[] = {{&Dashed, "--since"},
                                                                           {&Bare, "since"}};
    for (const auto& spelling : spellings) {
        const QueryError error = FaultOf([&] { reader::Validate(backwards, {}, spelling.first); });
        EXPECT_EQ(error.parameter(), "until");
        EXPECT_EQ(error.message(),
                  "2024-01-05 09:00:00 lies before " + spelling.second + " 2024-01-05 10:00:00");
    }

    ReadingQuery grep;
    grep.grep = "carrier (lost";
    EXPECT_EQ(FaultOf([&] { reader::Validate(grep, {}, &Bare); }).parameter(), "grep");
    ReadingQuery exclude;
    exclude.excludes = {"ok", "(x"};
    const QueryError excluded = FaultOf([&] { reader::Validate(exclude, {}, &Bare); });
    EXPECT_EQ(excluded.parameter(), "exclude");
    // The message quotes the faulty pattern, not "ok" before it. What follows the colon is left
    // unchecked.
    EXPECT_THAT(excluded.message(), StartsWith("'(x' is no regular expression: "));
    ReadingQuery folder;
    folder.folders = {"gw2"};
    EXPECT_EQ(FaultOf([&] { reader::Validate(folder, {"gw1"}, &Bare); }).parameter(), "folder");

    ReadingQuery fine = grep;
    fine.grep = "carrier (lost|back)";
    // Equal bounds are accepted; only an until before since is a fault.
    fine.since = fine.until = 1704448800;
    fine.folders = {"gw1"};
    EXPECT_EQ(FaultOf([&] { reader::Validate(fine, {"gw1"}, &Bare); }).parameter(), "none");
}

TEST(ReadingQuery, ItsFilterHoldsItsModulesPatternsAndTopLevel) {
    ReadingQuery query;
    query.moduleNames = {"pump"};
    query.moduleIds = {0x10000};
    query.grep = "fail";
    query.ignoreCase = true;
    query.excludes = {"admin"};
    query.highestLevel = 75;
    const reader::EntryFilter filter(query);
    // A module passes by name or by id: Pump comes without an id, NetMgr only matches by 0x10000,
    // and Sensors matches neither although its text fits. ignoreCase lets "fail" find "FAILED",
    // and the exclude "admin" find "Admin", which overrules the match.
    EXPECT_TRUE(filter.Matches("Pump", std::nullopt, "FAILED"));
    EXPECT_TRUE(filter.Matches("NetMgr", 0x10000u, "link failed"));
    EXPECT_FALSE(filter.Matches("Sensors", 0x30000u, "failed"));
    EXPECT_FALSE(filter.Matches("Pump", std::nullopt, "failed for Admin"));
    EXPECT_FALSE(filter.Matches("Pump", std::nullopt, "all well"));
    // The top level is inclusive, and is asked for apart from Matches: 75 passes, 100 does not.
    EXPECT_TRUE(filter.LetsThroughLevel(75));
    EXPECT_FALSE(filter.LetsThroughLevel(100));
}

}  // namespace
}  // namespace logpi
