// logcore fleet status against a real ClickHouse server of the test's own,
// its entries and manifests inserted directly: each device and day is
// complete, behind, holding a gap (named, with the command that sends it
// again), complete despite a damaged line, unconfirmed or silent; entries
// stored twice count once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "host/store/day_completeness.h"
#include "tests/logcore_process.h"
#include "tests/store_server.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using store::ByteRange;
using store::Completeness;
using ::testing::HasSubstr;

// A stored entry's row: its device, day, file and line [start, offset).
std::string EntryRow(const std::string& device, const std::string& day, const std::string& file,
                     uint64_t start, uint64_t offset, const std::string& received) {
    // TabSeparated assigns values to columns by position, so this order has to be the one of the
    // table. The end of the line is written before its start, the reverse of the parameters.
    return device + "\t" + day + "\t" + file + "\t" + std::to_string(offset) + "\t" +
           std::to_string(start) + "\t" + day + " 10:00:00\t0\t50\t65536\t\tentry\t" + received +
           "\n";
}

std::string ManifestRow(const std::string& device, const std::string& day, const std::string& file,
                        uint64_t entries, uint64_t bytes, uint64_t skipped) {
    // As in EntryRow, the position decides the column. Every manifest carries 23:00:00 and
    // 23:00:01 of its own day; the later one is what the tests expect as the time the device was
    // last heard.
    return device + "\t" + day + "\t" + file + "\t" + std::to_string(entries) + "\t" +
           std::to_string(bytes) + "\t0123456789abcdef\t" + day + " 23:00:00\t" + day +
           " 23:00:01\t" + std::to_string(skipped) + "\n";
}

class FleetStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = testing::StoreMissing();
        // A skip leaves server_ null, which is fine because the test body does not run then.
        if (!missing.empty()) GTEST_SKIP() << missing;
        server_ = std::make_unique<testing::StoreServer>(scratch_ / "store");
        ASSERT_TRUE(server_->Start()) << "see " << server_->root() << "/log";
        ASSERT_TRUE(server_->ApplySchema());
    }
    // The statement goes in the query and the rows in the body. A failed insert returns only from
    // this helper: the test is marked as failed but goes on.
    void Insert(const std::string& table, const std::string& rows) {
        ASSERT_EQ(
            server_->Query("INSERT INTO logpi." + table + " FORMAT TabSeparated", rows).status,
            200);
    }
    testing::ChildRun Status(std::vector<std::string> extra) {
        // Both ends of the range are included, so each device is reported for three days. `extra`
        // goes behind these arguments and can choose the output format or the devices.
        std::vector<std::string> arguments = {"fleet", "status",     "--store", server_->url(),
                                              "-S",    "2027-01-01", "-U",      "2027-01-03"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return testing::RunLogcore(arguments, {"TZ=UTC"});
    }

    testing::ScratchDirectory scratch_;
    std::unique_ptr<testing::StoreServer> server_;
};

TEST_F(FleetStatus, EachDeviceDayIsCompleteBehindAGapUnconfirmedOrSilent) {
    // Each entry is 40 bytes long, so a missing one can be read from the offsets: dev-b has 0-40,
    // 80-120 and 160-200 on the 2nd, which leaves two holes of one entry each.
    Insert("entries",
           // complete: three entries, the second stored twice (a batch sent again)
           EntryRow("dev-a", "2027-01-02", "1f.0", 0, 40, "2027-01-02 10:00:01") +
               EntryRow("dev-a", "2027-01-02", "1f.0", 40, 80, "2027-01-02 10:00:01") +
               EntryRow("dev-a", "2027-01-02", "1f.0", 40, 80, "2027-01-02 10:00:09") +
               EntryRow("dev-a", "2027-01-02", "1f.0", 80, 120, "2027-01-02 10:00:01") +
               // behind: two of four, the rest after the newest stored
               EntryRow("dev-a", "2027-01-03", "20.0", 0, 40, "2027-01-03 10:00:01") +
               EntryRow("dev-a", "2027-01-03", "20.0", 40, 80, "2027-01-03 11:00:00") +
               // a gap: holes 40-80 and 120-160 between entries
               EntryRow("dev-b", "2027-01-02", "2a.0", 0, 40, "2027-01-02 10:00:01") +
               EntryRow("dev-b", "2027-01-02", "2a.0", 80, 120, "2027-01-02 10:00:01") +
               EntryRow("dev-b", "2027-01-02", "2a.0", 160, 200, "2027-01-02 10:00:01") +
               // a damaged line of 25 bytes between two entries: no gap
               EntryRow("dev-b", "2027-01-03", "2b.0", 0, 40, "2027-01-03 09:00:00") +
               EntryRow("dev-b", "2027-01-03", "2b.0", 65, 105, "2027-01-03 09:00:00") +
               // entries, no manifest yet
               EntryRow("dev-c", "2027-01-01", "3c.0", 0, 40, "2027-01-01 08:00:00"));
    // The first day of dev-a has two manifests, and the expected result is that of the longer one:
    // 3 entries in 120 bytes. For dev-b on the 3rd, two entries of 40 bytes leave 25 of the 105
    // bytes, exactly the skipped count, so the day is complete.
    Insert("manifests", ManifestRow("dev-a", "2027-01-02", "1f.0", 2, 80, 0) +
                            ManifestRow("dev-a", "2027-01-02", "1f.0", 3, 120, 0) +
                            ManifestRow("dev-a", "2027-01-03", "20.0", 4, 160, 0) +
                            ManifestRow("dev-b", "2027-01-02", "2a.0", 5, 200, 0) +
                            ManifestRow("dev-b", "2027-01-03", "2b.0", 2, 105, 25));

    const testing::ChildRun json = Status({"-o", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json report = nlohmann::json::parse(json.out);
    std::map<std::string, std::string> states;
    std::map<std::string, nlohmann::json> files;
    for (const auto& device : report["devices"]) {
        for (const auto& day : device["days"]) {
            const std::string key =
                device["device"].get<std::string>() + " " + day["day"].get<std::string>();
            states[key] = day["state"];
            // The data has at most one file per device and day, so the first is enough. Silent
            // days have an empty list, which must not be indexed.
            if (!day["files"].empty()) files[key] = day["files"][0];
        }
    }
    // The maps are compared as a whole, so a device or day too many fails as well: three devices
    // times three days gives nine states.
    EXPECT_EQ(states, (std::map<std::string, std::string>{
                          {"dev-a 2027-01-01", "silent"},
                          {"dev-a 2027-01-02", "complete"},
                          {"dev-a 2027-01-03", "behind"},
                          {"dev-b 2027-01-01", "silent"},
                          {"dev-b 2027-01-02", "gap"},
                          {"dev-b 2027-01-03", "complete"},
                          {"dev-c 2027-01-01", "unconfirmed"},
                          {"dev-c 2027-01-02", "silent"},
                          {"dev-c 2027-01-03", "silent"},
                      }));
    // Four rows were inserted, two of them for bytes 40-80, so three distinct entries count.
    EXPECT_EQ(files["dev-a 2027-01-02"]["stored"], 3);
    // The manifest tells of 4 entries in 160 bytes, and 2 are stored up to byte 80. What is
    // missing lies behind the newest stored entry, so the day is behind and has no gap.
    EXPECT_EQ(files["dev-a 2027-01-03"]["missing"], 2);
    EXPECT_EQ(files["dev-b 2027-01-02"]["gaps"],
              nlohmann::json::parse(R"([{"from":40,"to":80},{"from":120,"to":160}])"));
    // One range spans both holes, from the start of the first to the end of the last. It sends the
    // stored entry at 80-120 again, which does no harm because entries stored twice count once.
    EXPECT_EQ(files["dev-b 2027-01-02"]["resend"], "logcore forward ... --resend 20270102:40-160");
    // A manifest is news of its device too: the newest came after every entry.
    EXPECT_EQ(report["devices"][0]["lastHeard"], "2027-01-03T23:00:01Z");
    // dev-c has no manifest, so the time its only entry was received is the last news of it.
    EXPECT_EQ(report["devices"][2]["lastHeard"], "2027-01-01T08:00:00Z");

    // dev-d has no rows in the store. A device asked for by name is still listed, with every day
    // silent, while dev-a and dev-c are left out.
    const testing::ChildRun text = Status({"--folder", "dev-b", "--folder", "dev-d"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "dev-b  last heard 2027-01-03 23:00:01 UTC\n"
              "  2027-01-01  silent: nothing heard of the day\n"
              "  2027-01-02  gap: 3 of 5 entries in its first 200 bytes; missing in bytes "
              "40-80, 120-160\n"
              "    on dev-b: logcore forward ... --resend 20270102:40-160\n"
              "  2027-01-03  complete: 2 of 2 entries in its first 105 bytes (25 bytes of lines "
              "that are no entries)\n"
              "dev-d  never heard\n"
              "  2027-01-01  silent: nothing heard of the day\n"
              "  2027-01-02  silent: nothing heard of the day\n"
              "  2027-01-03  silent: nothing heard of the day\n");
}

TEST_F(FleetStatus, AStoreThatDoesNotAnswerIsAFailure) {
    // SetUp needs a running server, so it is stopped only here. The address stays valid, but
    // nothing answers on it any more.
    server_->Stop();
    const testing::ChildRun run = Status({});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("no answer"));
}

// Where the holes lie, without a store: what a damaged line explains, and
// what it does not.
TEST(DayCompleteness, HolesAreGapsOnlyBeyondTheBytesOfLinesThatAreNoEntries) {
    // A manifest is given as entries, bytes and skipped bytes, a line as start and end. In
    // ADamagedLineAndTheRestOnTheWay the hole 40-65 is covered by the 25 skipped bytes, and only
    // the tail 105-145 is missing. In AHoleBeyondTheDamage the hole has 50 bytes against 10
    // skipped, and it is reported whole. A missing tail alone means behind, but once there is a
    // real hole the tail is listed as a gap too, as in AHoleAndTheTail.
    const struct {
        const char* name;
        store::DayManifest told;
        std::vector<store::StoredLine> lines;
        Completeness state;
        std::vector<ByteRange> gaps;
    } cases[] = {
        {"Complete", {2, 80, 0}, {{0, 40}, {40, 80}}, Completeness::kComplete, {}},
        {"ADamagedLineAndTheRestOnTheWay",
         {3, 145, 25},
         {{0, 40}, {65, 105}},
         Completeness::kBehind,
         {}},
        {"NothingStoredYet", {2, 80, 0}, {}, Completeness::kBehind, {}},
        {"AHoleBeyondTheDamage",
         {3, 130, 10},
         {{0, 40}, {90, 130}},
         Completeness::kGap,
         {{40, 90}}},
        {"TheFirstLinesLost", {2, 80, 0}, {{40, 80}}, Completeness::kGap, {{0, 40}}},
        {"AHoleAndTheTail",
         {4, 160, 0},
         {{0, 40}, {80, 120}},
         Completeness::kGap,
         {{40, 80}, {120, 160}}},
        // Sent without their starts: no hole is seen, the rest is on its way.
        {"StartsNotSent", {3, 120, 0}, {{0, 40}, {0, 80}}, Completeness::kBehind, {}},
    };
    for (const auto& row : cases) {
        // Names the case in each failure below, since all rows share the same expectations.
        SCOPED_TRACE(row.name);
        const store::DayVerdict verdict = store::JudgeDay(row.told, row.lines);
        EXPECT_EQ(verdict.state, row.state);
        EXPECT_EQ(verdict.gaps, row.gaps);
        // The subtraction is unsigned, so no row may list more lines than its manifest has
        // entries. StartsNotSent, for example, gives 3 - 2 = 1.
        EXPECT_EQ(verdict.missing, row.told.entries - row.lines.size());
    }
}

}  // namespace
}  // namespace logpi
