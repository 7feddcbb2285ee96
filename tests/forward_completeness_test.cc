// What lets the centre prove it holds a device's day files whole, against a
// real rsyslogd: the manifests the forwarder sends of each day file, also
// after a restart and from a state file that kept no tally, and the entries
// it sends again on demand with --resend.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/forward/cursor.h"
#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/store_collector.h"
#include "tests/store_server.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::ChildRun;
using testing::ChildSetup;
using testing::Collector;
using ::testing::HasSubstr;
using testing::LogcoreChild;

constexpr const char* kDevice = "dev-1";

std::string Line(const std::string& clock, int level, const std::string& text) {
    return "TM=" + clock + ";LV=" + std::to_string(level) + ";PI=10000;TX=" + text + "\n";
}

// A device folder, its collector and the forwarder between them.
class Device {
  public:
    Device() : collector(scratch_ / "collector") {
        mkdir(logs().c_str(), 0755);
        mkdir((scratch_ / "state").c_str(), 0755);
    }
    ~Device() {
        if (forwarder_) Stop(SIGKILL);
    }

    std::string logs() const { return scratch_ / "logs"; }
    std::string state() const { return scratch_ / "state/cursor"; }
    std::string day(const std::string& name) const { return logs() + "/" + name; }
    std::string manifests() const { return collector.fleet() + "/" + kDevice + "/manifests.log"; }

    std::vector<std::string> Arguments() const {
        return {"forward", "-D",    logs(),     "--to", collector.url(),
                "--state", state(), "--device", kDevice};
    }
    void Start() {
        ChildSetup setup;
        setup.arguments = Arguments();
        setup.arguments.insert(setup.arguments.end(), {"--manifest-every", "1"});
        setup.environment = {"TZ=UTC"};
        forwarder_ = std::make_unique<LogcoreChild>(setup);
    }
    ChildRun Stop(int signal = SIGTERM) {
        forwarder_->Signal(signal);
        ChildRun run = forwarder_->Wait(30 * testing::Slowdown());
        forwarder_.reset();
        said_ += run.err;
        return run;
    }
    std::string Why() {
        if (forwarder_) Stop(SIGKILL);
        return "forwarder:\n" + said_ + "collector:\n" +
               (testing::FileExists(collector.log()) ? testing::ReadFile(collector.log()) : "");
    }

    // The fields of the collector's newest manifest of `name` that covers
    // `bytes`, waited for; empty when none came.
    std::map<std::string, std::string> AwaitManifest(const std::string& name, uint64_t bytes) {
        const auto end =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<int64_t>(20000 * testing::Slowdown()));
        while (std::chrono::steady_clock::now() < end) {
            if (testing::FileExists(manifests())) {
                std::istringstream lines(testing::ReadFile(manifests()));
                std::map<std::string, std::string> found;
                for (std::string line; std::getline(lines, line);) {
                    std::map<std::string, std::string> fields;
                    static const std::regex field(" ([a-z]+)=([^ ]*)");
                    for (std::sregex_iterator it(line.begin(), line.end(), field), last; it != last;
                         ++it) {
                        fields[(*it)[1]] = (*it)[2];
                    }
                    if (fields["name"] == name && fields["bytes"] == std::to_string(bytes)) {
                        found = fields;
                    }
                }
                if (!found.empty()) return found;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

  private:
    testing::ScratchDirectory scratch_;

  public:
    Collector collector;

  private:
    std::unique_ptr<LogcoreChild> forwarder_;
    std::string said_;
};

#define SKIP_WITHOUT_COLLECTOR()                                                  \
    do {                                                                          \
        const std::string missing = testing::CollectorMissing();                  \
        if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run"; \
    } while (0)

std::string HashOf(const std::string& bytes) {
    return forward::HashHex(forward::HashBytes(forward::kEmptyHash, bytes.data(), bytes.size()));
}

// What the manifest of `bytes` must say: its entries, the bytes of its lines
// that are no entries, its size and the hash of all of it.
std::map<std::string, std::string> Expected(const std::string& bytes, uint64_t entries,
                                            uint64_t skipped) {
    return {{"entries", std::to_string(entries)},
            {"skipped", std::to_string(skipped)},
            {"bytes", std::to_string(bytes.size())},
            {"hash", HashOf(bytes)}};
}

std::map<std::string, std::string> Counts(std::map<std::string, std::string> fields) {
    for (const char* other : {"name", "fid"}) fields.erase(other);
    return fields;
}

TEST(ForwardManifest, TellsEachDayFilesEntriesDamageAndHashAlsoAfterARestart) {
    SKIP_WITHOUT_COLLECTOR();
    Device device;
    const std::string damaged = "a line the device damaged\n";
    const std::string closed = Line("09:00:00", 50, "first") + damaged +
                               Line("10:00:00", 75, "second") + Line("11:00:00", 25, "third");
    std::string open = Line("08:00:00", 50, "today");
    testing::WriteFile(device.day("20270102.txt"), closed);
    testing::WriteFile(device.day("20270103.txt"), open);
    ASSERT_TRUE(device.collector.Start()) << testing::ReadFile(device.collector.log());
    device.Start();
    const std::map<std::string, std::string> first =
        device.AwaitManifest("20270102.txt", closed.size());
    EXPECT_EQ(Counts(first), Expected(closed, 3, damaged.size())) << device.Why();
    // Named as its entries' fid names it: the inode in hex, version 0.
    struct stat status {};
    ASSERT_EQ(stat(device.day("20270102.txt").c_str(), &status), 0);
    char fid[32];
    std::snprintf(fid, sizeof fid, "%llx.0", static_cast<unsigned long long>(status.st_ino));
    EXPECT_EQ(first.count("fid") ? first.at("fid") : "", fid);
    EXPECT_EQ(Counts(device.AwaitManifest("20270103.txt", open.size())), Expected(open, 1, 0))
        << device.Why();
    // A file that grows is told again within --manifest-every.
    open += Line("08:30:00", 50, "while it runs");
    testing::WriteFile(device.day("20270103.txt"), open);
    EXPECT_EQ(Counts(device.AwaitManifest("20270103.txt", open.size())), Expected(open, 2, 0))
        << device.Why();
    ASSERT_EQ(device.Stop().status, 0);
    EXPECT_THAT(testing::ReadFile(device.state()), HasSubstr("tally="));

    // Restarted from its tallies, and from a state file that kept none,
    // which the forwarder counts again from the files' starts.
    const struct {
        const char* name;
        bool dropTallies;
    } restarts[] = {{"FromItsTallies", false}, {"FromAStateWithoutTallies", true}};
    for (const auto& restart : restarts) {
        SCOPED_TRACE(restart.name);
        if (restart.dropTallies) {
            std::istringstream lines(testing::ReadFile(device.state()));
            std::string kept;
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("tally=", 0) != 0) kept += line + "\n";
            }
            testing::WriteFile(device.state(), kept);
        }
        open +=
            "not an entry either\n" + Line("09:00:00", 100, std::string("after ") + restart.name);
        testing::WriteFile(device.day("20270103.txt"), open);
        device.Start();
        const uint64_t entries = restart.dropTallies ? 4 : 3;
        EXPECT_EQ(Counts(device.AwaitManifest("20270103.txt", open.size())),
                  Expected(open, entries, 20 * (entries - 2)))
            << device.Why();
        ASSERT_EQ(device.Stop().status, 0);
    }
}

// The ledger's lines ("DAY OFFSET") from the `skip`th on.
std::vector<std::string> LedgerFrom(const Collector& collector, size_t skip) {
    std::vector<std::string> lines = testing::SplitLines(testing::ReadFile(collector.ledger()));
    lines.erase(lines.begin(),
                lines.begin() + static_cast<std::ptrdiff_t>(std::min(skip, lines.size())));
    return lines;
}

// Sent again while the forwarder runs on the same state file: the same
// messages (the same offsets) arrive, and the running forwarder's cursor stays.
TEST(ForwardResend, SendsTheDaysEntriesAgainBesideARunningForwarder) {
    SKIP_WITHOUT_COLLECTOR();
    Device device;
    const std::string first = Line("09:00:00", 50, "one"), second = Line("09:00:01", 75, "two"),
                      third = Line("09:00:02", 25, "three");
    const std::string damaged = "damaged\n";
    testing::WriteFile(device.day("20270103.txt"), first + second + damaged + third);
    testing::WriteFile(device.day("20270104.txt"), Line("10:00:00", 50, "another day"));
    ASSERT_TRUE(device.collector.Start());
    device.Start();
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(20000 * testing::Slowdown()));
    while (testing::EntriesInLedger(device.collector) < 4 &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(testing::LinesInLedger(device.collector), 4u) << device.Why();
    // Its cursor saved past every entry, soon after their acknowledgement.
    const auto sentWhole = [&](const std::string& text) {
        const std::optional<forward::ForwardState> state = forward::ParseState(text);
        if (!state || state->files.size() != 2) return false;
        for (const forward::SentFile& file : state->files) {
            if (file.offset != testing::ReadFile(device.day(file.dayFile)).size()) return false;
        }
        return true;
    };
    std::string saved;
    while (!sentWhole(saved = testing::ReadFile(device.state())) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(sentWhole(saved)) << saved;

    const std::string a = std::to_string(first.size()),
                      b = std::to_string(first.size() + second.size());
    const std::string c = std::to_string(first.size() + second.size() + damaged.size()),
                      d = std::to_string(first.size() + second.size() + damaged.size() +
                                         third.size());
    const struct {
        const char* name;
        std::string range;
        std::vector<std::string> arrive;
    } cases[] = {
        {"TheWholeDay", "20270103", {"20270103 " + a, "20270103 " + b, "20270103 " + d}},
        {"TheLinesInARange", "20270103:" + a + "-" + d, {"20270103 " + b, "20270103 " + d}},
        // A hole that holds only the damaged line: nothing to send.
        {"ADamagedLineOnly", "20270103:" + b + "-" + c, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const size_t before = testing::LinesInLedger(device.collector);
        std::vector<std::string> arguments = device.Arguments();
        arguments.insert(arguments.end(), {"--resend", row.range});
        const ChildRun run = testing::RunLogcore(arguments, {"TZ=UTC"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.err, HasSubstr("sent " + std::to_string(row.arrive.size()) + " entries"));
        // Acknowledged before it ended: the collector holds them, in its ledger soon.
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<int64_t>(10000 * testing::Slowdown()));
        while (testing::LinesInLedger(device.collector) < before + row.arrive.size() &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(LedgerFrom(device.collector, before), row.arrive);
    }
    const ChildRun bad = testing::RunLogcore(
        [&] {
            std::vector<std::string> arguments = device.Arguments();
            arguments.insert(arguments.end(), {"--resend", "20270103:9-3"});
            return arguments;
        }(),
        {"TZ=UTC"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.err, HasSubstr("--resend takes DAY or DAY:FROM-TO"));
    ASSERT_EQ(device.Stop().status, 0);
    // The running forwarder's record of each file stands where it stood.
    const std::optional<forward::ForwardState> before = forward::ParseState(saved),
                                               after = forward::ParseState(
                                                   testing::ReadFile(device.state()));
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->files, before->files);
}

// The whole proof, through rsyslogd, ingest and a ClickHouse of the test's
// own: the store is complete by the device's manifest; entries lost at the
// centre are a gap, named with its --resend; sent again, complete again.
TEST(FleetCompleteness, AGapAtTheCentreIsNamedAndMendedByItsResend) {
    SKIP_WITHOUT_COLLECTOR();
    const std::string missing = testing::StoreMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    testing::ScratchDirectory scratch;
    testing::StoreServer store(scratch / "store");
    testing::StoreCollector collector(scratch / "collector", store.url(), "logpi", false);
    ASSERT_TRUE(store.Start() && store.ApplySchema() && collector.Start());
    const std::string logs = scratch / "logs";
    mkdir(logs.c_str(), 0755);
    const std::string one = Line("09:00:00", 50, "one"), two = Line("09:00:01", 75, "two"),
                      three = Line("09:00:02", 25, "three");
    testing::WriteFile(logs + "/20270103.txt", one + "a damaged line\n" + two + three);
    const std::vector<std::string> forward = {
        "forward",          "-D",       logs,   "--to", collector.url(), "--state",
        scratch / "cursor", "--device", kDevice};

    // The day's state by fleet status, waited for; the last answer whatever it was.
    const auto awaitState = [&](const std::string& wanted) {
        nlohmann::json day;
        const auto end =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<int64_t>(30000 * testing::Slowdown()));
        do {
            const ChildRun run =
                testing::RunLogcore({"fleet", "status", "--store", store.url(), "-S", "2027-01-03",
                                     "-U", "2027-01-03", "--folder", kDevice, "-o", "json"},
                                    {"TZ=UTC"});
            if (run.status == 0) day = nlohmann::json::parse(run.out)["devices"][0]["days"][0];
            if (day.value("state", "") == wanted) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < end);
        return day;
    };

    ChildSetup setup;
    setup.arguments = forward;
    setup.arguments.insert(setup.arguments.end(), {"--manifest-every", "1"});
    setup.environment = {"TZ=UTC"};
    auto forwarder = std::make_unique<LogcoreChild>(setup);
    nlohmann::json day = awaitState("complete");
    forwarder->Signal(SIGTERM);
    const ChildRun run = forwarder->Wait(30 * testing::Slowdown());
    ASSERT_EQ(day.value("state", ""), "complete")
        << day.dump() << run.err << testing::ReadFile(collector.ingestLog());
    EXPECT_EQ(day["files"][0]["skipped"], 15);

    // Lost at the centre: the second entry.
    const uint64_t end = one.size() + 15 + two.size();
    ASSERT_EQ(store.Query("ALTER TABLE logpi.entries DELETE WHERE offset = " + std::to_string(end))
                  .status,
              200);
    day = awaitState("gap");
    ASSERT_EQ(day.value("state", ""), "gap") << day.dump();
    // The hole runs from the first entry's end: the damaged line before the
    // lost entry is in it, and sends nothing.
    const std::string resend = day["files"][0]["resend"];
    const std::string range = "20270103:" + std::to_string(one.size()) + "-" + std::to_string(end);
    EXPECT_EQ(resend, "logcore forward ... --resend " + range);

    std::vector<std::string> again = forward;
    again.insert(again.end(), {"--resend", range});
    const ChildRun sent = testing::RunLogcore(again, {"TZ=UTC"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_THAT(sent.err, HasSubstr("sent 1 entries"));
    day = awaitState("complete");
    EXPECT_EQ(day.value("state", ""), "complete") << day.dump();
    EXPECT_EQ(day["files"][0]["stored"], 3);
}

}  // namespace
}  // namespace logpi
