// The collector's path into the store, against a real rsyslogd and a real
// clickhouse-server started by the tests: devices forward with `logcore
// forward`, rsyslog hands every message to `logcore ingest` through omprog's
// transactions, and whatever breaks on the way, each entry is stored once,
// under the identity of the day file it was read from.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/forward/relp_client.h"
#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/store_collector.h"
#include "tests/store_server.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::ChildRun;
using ::testing::HasSubstr;

constexpr const char* kDatabase = "logpi";
constexpr const char* kDay = "20261026";

// `count` day-file lines from `first` on, whose texts name `word` and their number.
std::string Lines(size_t first, size_t count, const std::string& word) {
    std::string lines;
    for (size_t i = first; i < first + count; ++i) {
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02zu:%02zu:%02zu", 8 + i / 3600 % 12, i / 60 % 60,
                      i % 60);
        lines += std::string("TM=") + clock + ";LV=" + std::to_string(25 * (1 + i % 4)) +
                 ";PI=" + std::to_string(10000 + 10000 * (i % 3)) + ";TX=" + word + " " +
                 std::to_string(i) + " <&> ; \\ \"\n";
    }
    return lines;
}

void Append(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

std::string Hex(uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// Devices in a scratch folder, each a folder of day files written by the
// test and a `logcore forward`; the store's collector and its ClickHouse;
// and what the store must end up holding.
class StorePath {
  public:
    explicit StorePath(bool tree = false)
        : zone_("UTC"),
          store(scratch_ / "store"),
          collector(scratch_ / "collector", store.url(), kDatabase, tree) {}
    ~StorePath() {
        for (auto& [device, forwarder] : forwarders_) {
            if (forwarder) forwarder->Signal(SIGKILL);
        }
    }

    bool Start() { return store.Start() && store.ApplySchema(kDatabase) && collector.Start(); }

    std::string logs(const std::string& device) const { return scratch_ / (device + "-logs"); }
    std::string day(const std::string& device) const { return logs(device) + "/" + kDay + ".txt"; }
    void Write(const std::string& device, size_t first, size_t count, const std::string& word) {
        mkdir(logs(device).c_str(), 0755);
        Append(day(device), Lines(first, count, word));
    }

    void StartForwarder(const std::string& device) {
        testing::ChildSetup setup;
        setup.arguments = {"forward",
                           "-D",
                           logs(device),
                           "--to",
                           collector.url(),
                           "--state",
                           scratch_ / (device + ".state"),
                           "--device",
                           device,
                           "--window",
                           "256"};
        setup.environment = {"TZ=UTC0"};
        forwarders_[device] = std::make_unique<testing::LogcoreChild>(setup);
    }
    ChildRun StopForwarder(const std::string& device, int signal = SIGTERM) {
        std::unique_ptr<testing::LogcoreChild>& forwarder = forwarders_[device];
        forwarder->Signal(signal);
        ChildRun run = forwarder->Wait(30 * testing::Slowdown());
        forwarder.reset();
        said_ += device + ": " + run.err;
        return run;
    }

    // Each entry now in `device`'s day file, as the store must hold it: the
    // file's identity is its inode and `version`.
    void Remember(const std::string& device, uint64_t version) {
        struct stat status {};
        ASSERT_EQ(stat(day(device).c_str(), &status), 0);
        const std::string fid = Hex(status.st_ino) + "." + std::to_string(version);
        const std::string bytes = testing::ReadFile(day(device));
        size_t offset = 0;
        for (const std::string& line : testing::SplitLines(bytes)) {
            offset += line.size() + 1;
            const std::string text = line.substr(line.find(";TX=") + 4);
            expected_.push_back(device + "\t" + kDay + "\t" + fid + "\t" + std::to_string(offset) +
                                "\t" + EscapedForTsv(text));
        }
    }
    size_t remembered() const { return expected_.size(); }

    uint64_t Number(const std::string& sql) const {
        const std::string answer = store.Select(sql);
        return std::strtoull(answer.c_str(), nullptr, 10);
    }
    // The entries of the devices (not of strangers) as the store holds them, each once.
    uint64_t Stored() const {
        return Number("SELECT count() FROM logpi.entries FINAL WHERE device LIKE 'dev-%'");
    }
    // Waits, bounded, until the store holds `count` entries of the devices.
    bool AwaitStored(uint64_t count, double seconds = 60) const {
        const auto end =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<int64_t>(seconds * testing::Slowdown() * 1000));
        while (std::chrono::steady_clock::now() < end) {
            if (store.running() && Stored() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Nothing lost, nothing twice: each remembered entry stored once, under
    // its own key, and counted once.
    void ExpectStoredAsRemembered() const {
        const uint64_t rows =
            Number("SELECT count() FROM logpi.entries FINAL WHERE device LIKE 'dev-%'");
        const uint64_t keys = Number(
            "SELECT uniqExact(device, day, file, offset) FROM logpi.entries WHERE device LIKE "
            "'dev-%'");
        EXPECT_EQ(rows, expected_.size()) << Why();
        EXPECT_EQ(keys, expected_.size()) << Why();
        std::vector<std::string> stored = testing::SplitLines(store.Select(
            "SELECT device, toYYYYMMDD(day), file, offset, text FROM logpi.entries FINAL "
            "WHERE device LIKE 'dev-%' FORMAT TabSeparated"));
        std::vector<std::string> expected = expected_;
        std::sort(stored.begin(), stored.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_TRUE(stored == expected)
            << "stored " << stored.size() << ", expected " << expected.size() << "; " << Why();
        // The counts of stats and the timeline, fed by every insert.
        EXPECT_EQ(Number("SELECT sum(entries) FROM logpi.entry_counts WHERE device LIKE 'dev-%'"),
                  expected_.size())
            << "entry_counts holds a batch stored twice";
    }

    std::string Why() const {
        std::string pids;
        for (pid_t pid : collector.IngestPids()) pids += " " + std::to_string(pid);
        return "stored " + (store.running() ? std::to_string(Stored()) : "-") +
               ", ingest running:" + pids + "\n" + said_ +
               "\ningest: " + testing::ReadFile(collector.ingestLog()) +
               "\nrsyslogd: " + testing::ReadFile(collector.log()) +
               "\nclickhouse: " + testing::ReadFile(store.root() + "/server.out") +
               testing::ReadFile(store.root() + "/log/error.log");
    }

    // Kills each `logcore ingest` rsyslog runs, as a crash would, once
    // there is one (rsyslog starts it again when it resumes the action).
    size_t KillIngest() const {
        std::vector<pid_t> pids;
        for (int i = 0; i < 200 * testing::Slowdown() && pids.empty(); ++i) {
            pids = collector.IngestPids();
            if (pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (pid_t pid : pids) kill(pid, SIGKILL);
        return pids.size();
    }
    std::string state(const std::string& device) const { return scratch_ / (device + ".state"); }

  private:
    static std::string EscapedForTsv(const std::string& text) {
        std::string escaped;
        for (char c : text) {
            if (c == '\\') {
                escaped += "\\\\";
            } else if (c == '\t') {
                escaped += "\\t";
            } else if (c == '\n') {
                escaped += "\\n";
            } else {
                escaped += c;
            }
        }
        return escaped;
    }

    testing::ScratchDirectory scratch_;
    testing::ScopedTimeZone zone_;

  public:
    testing::StoreServer store;
    testing::StoreCollector collector;

  private:
    std::map<std::string, std::unique_ptr<testing::LogcoreChild>> forwarders_;
    std::vector<std::string> expected_;
    std::string said_;
};

#define SKIP_WITHOUT_STORE_PATH()                                                 \
    do {                                                                          \
        const std::string missing = testing::CollectorMissing();                  \
        if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run"; \
        const std::string store = testing::StoreMissing();                        \
        if (!store.empty()) GTEST_SKIP() << store << ": no store to run";         \
    } while (false)

TEST(StorePathConfiguration, RsyslogTakesTheStoreBesideTheTreeAndAlone) {
    if (!testing::CollectorMissing().empty()) GTEST_SKIP() << testing::CollectorMissing();
    testing::ScratchDirectory scratch;
    mkdir((scratch / "work").c_str(), 0755);
    for (const bool tree : {true, false}) {
        const std::string conf = scratch / (tree ? "both.conf" : "store.conf");
        testing::WriteFile(conf,
                           testing::StoreCollectorConf(scratch.path(), testing::FreePort(),
                                                       "http://127.0.0.1:1", kDatabase, tree));
        EXPECT_EQ(testing::ConfigurationFaults(conf), "") << conf;
    }
}

// Both devices' days grow by `count` entries more, `first` on.
void BothGrow(StorePath& path, size_t first, size_t count) {
    path.Write("dev-1", first, count, "one");
    path.Write("dev-2", first, count, "two");
}

void StartBoth(StorePath& path) {
    path.StartForwarder("dev-1");
    path.StartForwarder("dev-2");
}

void StopBothAndRemember(StorePath& path) {
    for (const char* device : {"dev-1", "dev-2"}) {
        path.StopForwarder(device);
        path.Remember(device, 0);
    }
}

struct FaultRow {
    const char* name;
    std::function<void(StorePath&)> run;
    // Why the row is known to fail with this rsyslog and this ingest: it is skipped.
    const char* known = nullptr;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

void KillIngestMidBatch(StorePath& path) {
    BothGrow(path, 0, 1000);
    StartBoth(path);
    // Killed as soon as rows arrive, twice, while the devices keep sending.
    size_t killed = 0;
    for (size_t round = 0; round < 2; ++round) {
        ASSERT_TRUE(path.AwaitStored(1 + 1000 * round)) << path.Why();
        killed += path.KillIngest();
        BothGrow(path, 1000 * (round + 1), 1000);
    }
    EXPECT_GE(killed, 2u);
    ASSERT_TRUE(path.AwaitStored(6000)) << path.Why();
    StopBothAndRemember(path);
}

void KillAndRestartTheStore(StorePath& path) {
    BothGrow(path, 0, 1000);
    StartBoth(path);
    ASSERT_TRUE(path.AwaitStored(1)) << path.Why();
    path.store.Kill();
    BothGrow(path, 1000, 1000);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<int64_t>(1500 * testing::Slowdown())));
    ASSERT_TRUE(path.store.Start());
    BothGrow(path, 2000, 1000);
    ASSERT_TRUE(path.AwaitStored(6000)) << path.Why();
    StopBothAndRemember(path);
}

void RestartTheCollector(StorePath& path) {
    BothGrow(path, 0, 1000);
    StartBoth(path);
    ASSERT_TRUE(path.AwaitStored(1)) << path.Why();
    path.collector.Stop();
    BothGrow(path, 1000, 1000);
    ASSERT_TRUE(path.collector.Start()) << path.Why();
    BothGrow(path, 2000, 1000);
    ASSERT_TRUE(path.AwaitStored(6000)) << path.Why();
    StopBothAndRemember(path);
}

void KillAForwarderAndSendItsWindowAgain(StorePath& path) {
    BothGrow(path, 0, 3000);
    StartBoth(path);
    ASSERT_TRUE(path.AwaitStored(6000)) << path.Why();
    // Killed before its state file was saved: all it sent goes again.
    path.StopForwarder("dev-1", SIGKILL);
    ASSERT_EQ(unlink(path.state("dev-1").c_str()), 0);
    path.StartForwarder("dev-1");
    // One device's messages reach the store in the order sent: once the
    // entries after the window are stored, the window sent again is too.
    path.Write("dev-1", 3000, 10, "after");
    ASSERT_TRUE(path.AwaitStored(6010)) << path.Why();
    StopBothAndRemember(path);
}

void ReplaceOneDayFileAndCutAnother(StorePath& path) {
    BothGrow(path, 0, 1000);
    StartBoth(path);
    ASSERT_TRUE(path.AwaitStored(2000)) << path.Why();
    path.Remember("dev-1", 0);
    path.Remember("dev-2", 0);
    // dev-1's day file replaced by another (a new inode), dev-2's cut and
    // grown past where it stood (the same inode, the same offsets): both
    // versions' entries stay, each under its own identity.
    const std::string replacement = path.state("dev-1") + ".day";
    testing::WriteFile(replacement, Lines(0, 700, "replaced"));
    ASSERT_EQ(rename(replacement.c_str(), path.day("dev-1").c_str()), 0);
    ASSERT_EQ(truncate(path.day("dev-2").c_str(), 0), 0);
    Append(path.day("dev-2"), Lines(0, 1200, "cut and written again"));
    ASSERT_TRUE(path.AwaitStored(2000 + 700 + 1200)) << path.Why();
    const ChildRun one = path.StopForwarder("dev-1");
    const ChildRun two = path.StopForwarder("dev-2");
    EXPECT_THAT(one.err, HasSubstr("was replaced"));
    EXPECT_THAT(two.err, HasSubstr("was truncated"));
    path.Remember("dev-1", 1);
    path.Remember("dev-2", 1);
}

FaultRow kFaultRows[] = {
    // rsyslog 8.2302's omprog retries, of a transaction whose program dies,
    // only the message it was writing: those the dead ingest deferred before
    // it are lost (in 9 runs of 10, 218 to 3,339 entries of 6,000). Until
    // ingest keeps what it defers where a new ingest finds it, this row fails.
    {"IngestKilledMidBatch", KillIngestMidBatch},
    {"StoreKilledAndRestartedWhileDevicesSend", KillAndRestartTheStore},
    {"CollectorRestarted", RestartTheCollector},
    {"ForwarderKilledSendsItsWindowAgain", KillAForwarderAndSendItsWindowAgain},
    {"DayFileReplacedAndAnotherCut", ReplaceOneDayFileAndCutAnother},
};

class StorePathFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(StorePathFault, EachEntryIsStoredOnceUnderItsDayFilesIdentity) {
    SKIP_WITHOUT_STORE_PATH();
    if (GetParam().known != nullptr && getenv("LOGPI_KNOWN_FAILURES") == nullptr) {
        GTEST_SKIP() << GetParam().known << " (LOGPI_KNOWN_FAILURES=1 runs it)";
    }
    StorePath path;
    ASSERT_TRUE(path.Start()) << path.Why();
    GetParam().run(path);
    if (::testing::Test::HasFatalFailure()) return;
    path.ExpectStoredAsRemembered();
}

INSTANTIATE_TEST_SUITE_P(Table, StorePathFault, ::testing::ValuesIn(kFaultRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Sends `messages` to the collector as a device would, each acknowledged.
void SendAsAStranger(const testing::StoreCollector& collector,
                     const std::vector<std::string>& messages) {
    forward::RelpClient client;
    forward::Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(collector.port());
    std::string error;
    ASSERT_EQ(client.Connect(endpoint, 5000, &error), forward::ConnectResult::kOpen) << error;
    for (const std::string& message : messages) client.Queue(message);
    size_t acknowledged = 0;
    bool woken = false;
    for (int turn = 0; turn < 200 && acknowledged < messages.size(); ++turn) {
        ASSERT_TRUE(client.Exchange(50, {}, &woken, &error)) << error;
        acknowledged += client.TakeAcknowledged();
    }
    ASSERT_EQ(acknowledged, messages.size());
    client.Close(1000);
}

TEST(StorePathPoison, AForeignMessageAndOneThatCannotBeReadHoldNothingBack) {
    SKIP_WITHOUT_STORE_PATH();
    StorePath path(true);
    ASSERT_TRUE(path.Start()) << path.Why();
    BothGrow(path, 0, 1000);
    StartBoth(path);
    ASSERT_TRUE(path.AwaitStored(1)) << path.Why();
    SendAsAStranger(
        path.collector,
        {"<13>1 2026-10-26T10:00:00+00:00 stranger app 42 - - a foreign line\nwith a second "
         "line and a \\n that is no line feed",
         "<131>1 2026-10-26T10:00:00+00:00 bad-1 app - - [logpi@32473 day=\"2026102x\" "
         "tm=\"xx\" lv=\"level\" pi=\"zz\" off=\"-1\"] an entry of nothing that can be read"});
    BothGrow(path, 1000, 1000);
    ASSERT_TRUE(path.AwaitStored(4000)) << path.Why();
    StopBothAndRemember(path);
    path.ExpectStoredAsRemembered();
    // The foreign message is kept as its header says, its line feed and
    // backslash as they came; the one that cannot be read is a reject.
    EXPECT_EQ(path.store.Select("SELECT text FROM logpi.entries WHERE device = 'stranger' "
                                "FORMAT TabSeparatedRaw"),
              "a foreign line\nwith a second line and a \\n that is no line feed\n");
    EXPECT_EQ(path.Number("SELECT count() FROM logpi.entries WHERE device = 'bad-1'"), 0u);
    EXPECT_THAT(path.store.Select("SELECT reason, raw FROM logpi.rejects FORMAT TabSeparatedRaw"),
                HasSubstr("an entry of nothing that can be read"));
    // The central tree beside the store has every entry too.
    for (const char* device : {"dev-1", "dev-2"}) {
        EXPECT_EQ(
            testing::ReadFile(path.collector.fleet() + "/" + device + "/logs/" + kDay + ".txt"),
            testing::ReadFile(path.day(device)))
            << device;
    }
}

}  // namespace
}  // namespace logpi
