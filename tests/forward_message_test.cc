// What logcore forward puts on the wire and in its state file, without a
// collector: the RFC 5424 form of an entry, the severity table, the cursor's
// text, the collector's URL and the backoff.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/forward/cursor.h"
#include "host/forward/manifest_message.h"
#include "host/forward/manifest_schedule.h"
#include "host/forward/forwarder.h"
#include "host/forward/relp_client.h"
#include "host/forward/syslog_message.h"
#include "tests/test_support.h"

namespace logpi::forward {
namespace {

TEST(ForwardMessage, AnEntryIsOneRfc5424MessageWithTheDevicesOffset) {
    // The header's time is written in local time with its offset, so the zone is fixed for the
    // expected +01:00 and +02:00 to hold on any machine.
    testing::ScopedTimeZone zone("Europe/Berlin");
    EntryFields entry;
    entry.day = "20261226";
    entry.hour = 3;
    entry.minute = 42;
    entry.second = 23;
    entry.level = 50;
    entry.moduleId = 0x80000;
    entry.moduleName = "LogPI";
    entry.time = 1798252943;  // 2026-12-26 03:42:23 CET
    entry.start = 123400;
    entry.offset = 123456;
    entry.inode = 0xabc12;
    entry.version = 2;
    entry.text = "a; <b> & \xff";
    // The number in front is facility times 8 plus severity: level 50 has severity 4, and 16 * 8 +
    // 4 = 132. The module id and the inode appear in hex, the inode joined to the version as
    // abc12.2, while the offsets stay decimal. The text goes out byte for byte, even \xff, which
    // is not valid UTF-8.
    EXPECT_EQ(EntryMessage("gw-7", entry),
              "<132>1 2026-12-26T03:42:23+01:00 gw-7 LogPI - - [logpi@32473 day=\"20261226\" "
              "tm=\"03:42:23\" lv=\"50\" pi=\"80000\" off=\"123456\" fid=\"abc12.2\" "
              "at=\"123400\"] a; <b> & \xff");
    // In summer time, without a module name, and with a host name no header can carry.
    entry.time = 1782438143;  // 2026-06-26 03:42:23 CEST
    entry.moduleName = "";
    entry.level = 100;
    // Level 100 has severity 2, hence 130. The hex module id stands in for the missing name. The
    // space and both bytes of the UTF-8 letter each become an underscore, so the host ends in two
    // of them. Only the header is compared, as `day` still holds the December date.
    EXPECT_THAT(EntryMessage("gw 7\xc3\xa9", entry),
                ::testing::StartsWith("<130>1 2026-06-26T03:42:23+02:00 gw_7__ 80000 - - "));
}

TEST(ForwardMessage, SeveritiesFollowTheNamedLevels) {
    // Both edges of each band are listed, such as 24 and 25, so a limit moved by one fails.
    // Negative levels fall into the lowest band, large ones stay in the highest, and no row gives
    // severity 5.
    const struct {
        int32_t level;
        int severity;
    } table[] = {{-5, 7}, {0, 7}, {24, 7}, {25, 6}, {49, 6}, {50, 4},
                 {74, 4}, {75, 3}, {99, 3}, {100, 2}, {2000000000, 2}};
    for (const auto& row : table) EXPECT_EQ(SeverityOf(row.level), row.severity) << row.level;
}

TEST(ForwardMessage, ParamValuesEscapeQuoteBackslashAndBracket) {
    std::string out;
    AppendParamValue(&out, "a\"b\\c]d[e");
    // Without the C++ escapes this reads a\"b\\c\]d[e: a closing bracket would end the structured
    // data and is escaped, an opening one is left as it is.
    EXPECT_EQ(out, "a\\\"b\\\\c\\]d[e");
}

TEST(ForwardMessage, AGapNamesTheFileAndTheBytesLost) {
    testing::ScopedTimeZone zone("UTC0");
    // Time 0 in UTC is written with +00:00, not with Z. The loss has the same 132 as an entry of
    // level 50, and its range appears both in the parameters and in the readable text.
    EXPECT_EQ(GapMessage("gw", 0, "20261225.txt", "20261225", 10, 99),
              "<132>1 1970-01-01T00:00:00+00:00 gw logcore - gap [logpigap@32473 "
              "day=\"20261225\" file=\"20261225.txt\" from=\"10\" to=\"99\"] day file "
              "20261225.txt was removed before it was forwarded: bytes 10 to 99 lost");
}

TEST(ForwardMessage, AManifestTellsWhatADayFileHoldsBeforeAByte) {
    testing::ScopedTimeZone zone("UTC0");
    ManifestFields fields;
    fields.day = "20261225";
    fields.file = "9c41.0";
    fields.name = "20261225.txt";
    fields.entries = 3;
    fields.bytes = 211;
    fields.skipped = 31;
    fields.hash = 0x00ab;
    // 134 is 16 * 8 + 6, an informational message. The hash is padded to sixteen hex digits, so
    // 0xab gets fourteen zeros in front. The skipped count is found only in the parameters, not in
    // the sentence.
    EXPECT_EQ(ManifestMessage("gw", 0, fields),
              "<134>1 1970-01-01T00:00:00+00:00 gw logcore - manifest [logpimanifest@32473 "
              "day=\"20261225\" fid=\"9c41.0\" name=\"20261225.txt\" entries=\"3\" "
              "bytes=\"211\" hash=\"00000000000000ab\" skipped=\"31\"] day file 20261225.txt: "
              "3 entries in its first 211 bytes");
}

// When a day file's manifest goes: a row for each moment of one file's
// life, the schedule's memory carried from row to row.
TEST(ForwardManifestSchedule, OncePerRunWhenADayClosesAndEveryPeriodWhileItChanges) {
    ManifestSchedule schedule(300);
    // Each file gets the same 7, so the two day files of a row differ by name and offset alone.
    const auto file = [](const char* name, uint64_t offset) {
        return SentFile{name, 7, offset, offset, std::nullopt, 0, Tally{}};
    };
    // The rows build on each other and must keep their order. The first telling waits for
    // caughtUp; after it the period counts, so 1301 is due, 300 s after 1001, even with caughtUp
    // false. At 1620 the old day is due just 19 s after its last manifest, because it grew and is
    // no longer today. At 1950 it is unchanged and stays quiet, while the newest file, last told
    // at 1610, is due again.
    const struct {
        const char* name;
        std::vector<SentFile> files;
        const char* today;
        int64_t now;
        bool caughtUp;
        std::vector<size_t> due;
    } moments[] = {
        {"NotYetCaughtUp", {file("20261225.txt", 100)}, "20261225", 1000, false, {}},
        {"CaughtUpTheFirstTime", {file("20261225.txt", 100)}, "20261225", 1001, true, {0}},
        {"GrownBeforeThePeriod", {file("20261225.txt", 200)}, "20261225", 1100, true, {}},
        {"GrownAfterThePeriod", {file("20261225.txt", 300)}, "20261225", 1301, false, {0}},
        {"TheNewestUnchangedHeardAgain", {file("20261225.txt", 300)}, "20261225", 1601, false, {0}},
        {"ANewDayFileIsTold", {file("20261225.txt", 300), file("20261226.txt", 50)}, "20261226",
         1610, true, {1}},
        {"TheOldDayClosesGrown", {file("20261225.txt", 350), file("20261226.txt", 50)}, "20261226",
         1620, true, {0}},
        {"AClosedDayUnchangedIsNotToldAgain",
         {file("20261225.txt", 350), file("20261226.txt", 50)}, "20261226", 1950, true, {1}},
        {"WithoutATallyNever", {SentFile{"20261227.txt", 8, 10, 10, std::nullopt, 0, std::nullopt}},
         "20261227", 9999, true, {}},
    };
    for (const auto& moment : moments) {
        SCOPED_TRACE(moment.name);
        const std::vector<size_t> due =
            schedule.Due(moment.files, moment.today, moment.now, moment.caughtUp);
        EXPECT_EQ(due, moment.due);
        // Only files reported as due are marked as sent; the next row's answer depends on these
        // times and offsets.
        for (const size_t i : due) schedule.Sent(moment.files[i], moment.now);
    }
}

TEST(ForwardCursor, ItsTextReadsBackAndDamageIsToldApart) {
    const Cursor cursor{"20261226.txt", 1234567, 9000, 8123};
    EXPECT_EQ(ParseCursor(CursorText(cursor)), cursor);
    const std::string good = CursorText(cursor);
    // Each text breaks one rule: nothing at all, another format number, no offset, an offset of 3
    // beyond a size of 2, a name that leaves the folder, a negative inode, an inode too large for
    // 64 bits, no final newline, and a field given twice.
    const char* damaged[] = {
        "",
        "logcore forward cursor 2\nfile=20261226.txt\ninode=1\nsize=2\noffset=1\n",
        "logcore forward cursor 1\nfile=20261226.txt\ninode=1\nsize=2\n",
        "logcore forward cursor 1\nfile=20261226.txt\ninode=1\nsize=2\noffset=3\n",
        "logcore forward cursor 1\nfile=../x\ninode=1\nsize=2\noffset=1\n",
        "logcore forward cursor 1\nfile=20261226.txt\ninode=-1\nsize=2\noffset=1\n",
        "logcore forward cursor 1\nfile=20261226.txt\ninode=99999999999999999999\nsize=2\noffset=1\n",
        "logcore forward cursor 1\nfile=20261226.txt\ninode=1\nsize=2\noffset=1",
        "logcore forward cursor 1\nfile=20261226.txt\nfile=x\ninode=1\nsize=2\noffset=1\n",
    };
    for (const char* text : damaged) EXPECT_FALSE(ParseCursor(text)) << text;
    // A text cut short can still end in digits that read as a smaller number, so it has to be
    // refused as a whole; a wrong offset would go unnoticed.
    EXPECT_FALSE(ParseCursor(good.substr(0, good.size() - 3)));
}

TEST(ForwardCursor, ASavedCursorReplacesTheOldOneWhole) {
    testing::ScratchDirectory scratch;
    const std::string path = scratch / "cursor";
    std::string error;
    ForwardState loaded;
    // A first run has no state file, and that has a result of its own, apart from a file that
    // loads.
    EXPECT_EQ(LoadState(path, &loaded, &error), LoadResult::kMissing);
    ForwardState first, second;
    first.files = {{"20261226.txt", 1, 10, 5, 7, 0, {}}};
    second.files = {{"20261226.txt", 1, 10, 10, 8, 0, {}}, {"20261227.txt", 2, 20, 20, 9, 0, {}}};
    ASSERT_TRUE(SaveState(path, first, &error)) << error;
    ASSERT_TRUE(SaveState(path, second, &error)) << error;
    ASSERT_EQ(LoadState(path, &loaded, &error), LoadResult::kLoaded);
    // The second state differs in its first file and adds another, so equality shows that nothing
    // of the first state was left or merged.
    EXPECT_EQ(loaded, second);
    // No temporary file stays behind.
    EXPECT_EQ(testing::ListNames(scratch.path()), std::vector<std::string>{"cursor"});
    // Saving does not create a missing folder; it fails.
    EXPECT_FALSE(SaveState(scratch / "missing/cursor", loaded, &error));
}

// Through the environment: whichever step fails, the old cursor stands
// whole and no temporary file stays; a folder that cannot be synced is said.
TEST(ForwardCursor, ASaveThatFailsAnyStepKeepsTheOldCursor) {
    testing::ScratchDirectory scratch;
    const std::string path = scratch / "cursor";
    ForwardState old, next;
    old.files = {{"20261226.txt", 1, 10, 5, 7, 0, {}}};
    next.files = {{"20261227.txt", 2, 20, 20, 9, 0, {}}};
    const struct {
        const char* name;
        testing::IoCall call;
        // The file and its folder are both synced through the same call, so the path is what tells
        // the two faults apart.
        bool folder;  // the fault is the folder's, not the temporary file's
        const char* says;
    } steps[] = {
        {"create", testing::IoCall::kOpen, false, "cannot save the state file "},
        {"write", testing::IoCall::kWrite, false, "cannot save the state file "},
        {"sync", testing::IoCall::kSync, false, "cannot save the state file "},
        {"rename", testing::IoCall::kRename, false, "cannot save the state file "},
        {"sync the folder", testing::IoCall::kSync, true,
         "cannot sync the folder of the state file "},
    };
    for (const auto& step : steps) {
        testing::TestEnv env;
        std::string error;
        // Every round first saves the old state with no fault set, so it does not depend on what
        // the round before left.
        ASSERT_TRUE(SaveState(path, old, &error, env)) << error;
        env.fault = [&](testing::IoCall call, const std::string& at) {
            // The fault answers with an errno to make the call fail, or with 0 to let it through.
            const bool folder = at == scratch.path();
            return call == step.call && folder == step.folder ? ENOSPC : 0;
        };
        EXPECT_FALSE(SaveState(path, next, &error, env)) << step.name;
        EXPECT_EQ(error, step.says + path + ": " + std::strerror(ENOSPC)) << step.name;
        // The fault is lifted before the check, since loading goes through the same environment
        // and could fail as well.
        env.fault = nullptr;
        ForwardState loaded;
        ASSERT_EQ(LoadState(path, &loaded, &error, env), LoadResult::kLoaded) << step.name;
        // The folder is synced after the rename, so when that step fails the new state is already
        // in place and is what loads, although SaveState answered false. After any earlier failure
        // the old one is still there.
        EXPECT_EQ(loaded, step.folder ? next : old) << step.name;
        EXPECT_EQ(testing::ListNames(scratch.path()), std::vector<std::string>{"cursor"})
            << step.name;
    }
}

TEST(ForwardUrl, OnlyRelpWithAHostAndAPortIsTaken) {
    // An IPv6 host needs brackets, which are not part of the parsed host; without them its colons
    // could not be told from the port's. A slash at the end is accepted, ports run from 1 to
    // 65535, and one with a letter among its digits is refused whole.
    const struct {
        const char* url;
        const char* host;  // null: refused
        const char* port;
    } table[] = {
        {"relp://collector.example:2514", "collector.example", "2514"},
        {"relp://127.0.0.1:1", "127.0.0.1", "1"},
        {"relp://[::1]:2514", "::1", "2514"},
        {"relp://[::1]:2514/", "::1", "2514"},
        {"relp://host", nullptr, nullptr},
        {"relp://host:", nullptr, nullptr},
        {"relp://:2514", nullptr, nullptr},
        {"relp://host:0", nullptr, nullptr},
        {"relp://host:65536", nullptr, nullptr},
        {"relp://host:25a4", nullptr, nullptr},
        {"relp://user@host:2514", nullptr, nullptr},
        {"relp://::1:2514", nullptr, nullptr},
        {"tcp://host:2514", nullptr, nullptr},
        {"host:2514", nullptr, nullptr},
    };
    for (const auto& row : table) {
        Endpoint endpoint;
        std::string error;
        const bool parsed = ParseRelpUrl(row.url, &endpoint, &error);
        EXPECT_EQ(parsed, row.host != nullptr) << row.url;
        // Both conditions are needed: for a URL wrongly accepted, row.host is null, and comparing
        // a string with it would crash instead of reporting the failure above.
        if (parsed && row.host != nullptr) {
            EXPECT_EQ(endpoint.host, row.host);
            EXPECT_EQ(endpoint.port, row.port);
        }
    }
}

TEST(ForwardBackoff, DoublesFromHalfASecondToThirtySeconds) {
    int delay = kFirstRetryMilliseconds;
    std::vector<int> delays{delay};
    // Each delay is computed from the one before, as the caller would do it. 16000 would double to
    // 32000 and is held at 30000, where the remaining rounds show that it stays.
    for (int i = 0; i < 9; ++i) delays.push_back(delay = NextRetryMilliseconds(delay));
    EXPECT_EQ(delays, (std::vector<int>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000,
                                        30000}));
}

}  // namespace
}  // namespace logpi::forward
