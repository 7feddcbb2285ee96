// logcore forward against a real rsyslogd: a device's folder arrives in the
// collector's day files entry for entry, through crashes of either side, cut
// connections, a full disk, retention and rewritten files, and bad input is
// refused before anything is sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/core_recorder.h"
#include "host/core/reference_core.h"
#include "host/reader/documents.h"
#include "host/forward/cursor.h"
#include "host/forward/forwarder.h"
#include "host/forward/relp_client.h"
#include "host/forward/syslog_message.h"
#include "config/settings.h"
#include "plugin/plugin_state.h"
#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using namespace forward;
using testing::ChildRun;
using testing::ChildSetup;
using testing::Collector;
using testing::LogcoreChild;
using ::testing::HasSubstr;
using ::testing::Not;

#if defined(LOGPI_EMULATED)
// Stretches the fixed pauses of the faults as well as the time limits: a pause of 1500 ms lasts 15
// seconds when emulated.
constexpr double kSlow = 10;
#else
constexpr double kSlow = 1;
#endif

// Both the forwarder's --window and the unit in which repeats are allowed: each interruption that
// a fault reports may cost at most 64 entries sent twice.
constexpr size_t kWindow = 64;
constexpr const char* kDevice = "dev-1";

struct Message {
    // Seconds since the epoch, which keep the two passes through the repeated hour apart where a
    // local time could not.
    int64_t time;
    uint32_t module;
    int32_t level;
    std::string text;
};

// Writes `messages` through a session of the plug-in in `directory`, its
// clock showing each message's time.
void WriteThroughPlugIn(const std::string& directory, const std::vector<Message>& messages) {
    // The plug-in's files land in `logs` below the working directory, so the process moves there
    // for the session and back afterwards. The working directory belongs to the whole process, and
    // later steps must not inherit the change.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(directory.c_str()), 0);
    {
        host::CoreRecorder core;
        testing::TestEnv env;
        env.freeSpace = uint64_t{1} << 40;
        // The clock is set before the session opens, from the first message; `messages` must
        // therefore not be empty.
        env.now = messages.front().time;
        PluginState state(env, &host::CoreRecorder::Callback);
        LoadSettings(state.settings, env);
        CallResult result = host::ReferenceCore::FreshResult();
        ASSERT_EQ(testing::CallOpen(state, &result), 0);
        for (const Message& message : messages) {
            // The document carries text and level but no time. The entry's time, and with it the
            // day file it goes to, comes from this clock.
            env.now = message.time;
            const std::string document =
                reader::LogMessageDocument(message.text, message.level, std::nullopt);
            LogRequest request = host::ReferenceCore::MakeLogRequest(false, message.module,
                                                                     LOGPI_TYPE_XML, document);
            result = host::ReferenceCore::FreshResult();
            ASSERT_EQ(testing::CallWrite(state, &request, &result), 0);
        }
        result = host::ReferenceCore::FreshResult();
        // The session is closed, and its objects are destroyed at the end of this block, before
        // the caller starts anything that reads the folder.
        testing::CallClose(state, &result);
    }
    ASSERT_EQ(chdir(previous), 0);
}

// Three days around the end of summer time in Berlin (25 October 2026, 03:00
// CEST back to 02:00 CET), several modules, every named level and more, and
// texts of the bytes a collector could mistake: `;`, `<`, `&`, quotes,
// brackets, backslashes, bytes that are no UTF-8. Then `count` more of
// every level on the last day.
std::vector<Message> DeviceDay(size_t count) {
    // The 25th has 25 hours. Counted from its midnight at cest + 86400, 9000 seconds on is 02:30
    // in summer time. At 10800 the clock goes back to 02:00, so 12600 is 02:30 once more, an hour
    // later.
    const int64_t cest = 1792792800;  // 2026-10-24 00:00:00 CEST
    const int64_t cet = 1792969200;   // 2026-10-26 00:00:00 CET, 49 hours on
    // Two entries fall on the 24th, four on the 25th and two on the 26th, which makes three day
    // files. The times rise from row to row, as a running clock would give them.
    std::vector<Message> messages = {
        {cest + 9 * 3600, 0x10000, 25, "link up; eth0 <gigabit> & full duplex"},
        {cest + 86399, 0x20000, 50, "last second before midnight [\"quoted\"] \\ back"},
        {cest + 86400 + 1, 0x30000, 75, "first after midnight ]]] \\\" and ="},
        {cest + 86400 + 9000, 0x10000, 100, "02:30 in summer time \xff\xfe\x80 raw"},
        {cest + 86400 + 12600, 0x40000, 10, "02:30 again, in winter time"},
        {cest + 86400 + 18000, 0x40000, 0, "level zero \xc3\xa9t\xc3\xa9"},
        {cet + 3600, 0x20000, 60, "tab\there, an unnamed level"},
        {cet + 3601, 0x50000, 2000000000, ""},
    };
    const int32_t levels[] = {25, 50, 75, 100};
    // Eight entries share each second from 02:00 on the 26th; with 600 of them the last is stamped
    // 02:01:14. Levels repeat every 4 entries and modules every 5, so all 20 pairs occur. The
    // number in the text makes each entry unique, and a repeat at the collector is then one that
    // was sent twice.
    for (size_t i = 0; i < count; ++i) {
        messages.push_back({cet + 7200 + static_cast<int64_t>(i / 8),
                            0x10000u + 0x10000u * static_cast<uint32_t>(i % 5), levels[i % 4],
                            "entry " + std::to_string(i) + "; <" + std::to_string(i * 7) + "> & \xfe"});
    }
    return messages;
}

// A device, its collector and the forwarder between them, in a scratch folder.
class Fleet {
  public:
    // The time zone is in force before the plug-in writes, because it decides where one day file
    // ends and the next begins.
    explicit Fleet(size_t extra = 600, std::optional<testing::CollectorTls> tls = std::nullopt)
        : zone_("Europe/Berlin"), collector(scratch_ / "collector", std::move(tls)) {
        mkdir(device().c_str(), 0755);
        // The state file gets a folder of its own, which lets the full-disk fault mount a small
        // file system over it without touching the logs.
        mkdir((scratch_ / "state").c_str(), 0755);
        WriteThroughPlugIn(device(), DeviceDay(extra));
    }
    ~Fleet() {
        // Reached with a forwarder still running when a failed assertion has left the test early.
        if (forwarder_) StopForwarder(SIGKILL);
    }

    std::string device() const { return scratch_ / "device"; }
    std::string logs() const { return device() + "/logs"; }
    std::string central() const { return collector.fleet() + "/" + kDevice + "/logs"; }
    std::string state() const { return scratch_ / "state/cursor"; }
    std::string path(const std::string& relative) const { return scratch_ / relative; }

    std::vector<std::string> ForwardArguments(const std::string& url) const {
        return {"forward",   "-D",      logs(),     "--to",     url,
                "--state",   state(),   "--device", kDevice,    "--window",
                std::to_string(kWindow)};
    }

    // Without a `url` the forwarder talks to the collector directly; the cut connection passes a
    // proxy's. Stop a running forwarder before calling this, or its error output is not added to
    // `errors_`.
    void StartForwarder(std::vector<std::string> extra = {}, std::string url = "") {
        ChildSetup setup;
        setup.arguments = ForwardArguments(url.empty() ? collector.url() : url);
        setup.arguments.insert(setup.arguments.end(), extra.begin(), extra.end());
        setup.environment = {"TZ=Europe/Berlin"};
        forwarder_ = std::make_unique<LogcoreChild>(setup);
        ++starts_;
    }
    // Needs a running forwarder. The run returned holds the output of this one only, while
    // `errors_` gathers that of all of them for Why. SIGTERM lets the forwarder finish and report
    // a status; SIGKILL stands for a crash.
    ChildRun StopForwarder(int signal = SIGTERM) {
        forwarder_->Signal(signal);
        ChildRun run = forwarder_->Wait(30 * kSlow);
        forwarder_.reset();
        errors_ += run.err;
        return run;
    }
    bool forwarding() const { return forwarder_ != nullptr; }
    // What the forwarder and the collector said, for a failure's message.
    std::string Why() {
        // The error output comes from the Wait in StopForwarder, so a running forwarder has to be
        // stopped before there is anything to show.
        if (forwarder_) StopForwarder(SIGKILL);
        return "forwarder:\n" + errors_ + "collector:\n" +
               (testing::FileExists(collector.log()) ? testing::ReadFile(collector.log()) : "");
    }
    const std::string& errors() const { return errors_; }
    int starts() const { return starts_; }

    // Counts lines, as each entry is one line of a day file.
    size_t DeviceEntries() const {
        size_t count = 0;
        for (const auto& [name, lines] : testing::DayFileLines(logs())) count += lines.size();
        return count;
    }
    // Waits until the collector has every entry of the device; bounded.
    bool AwaitAll(double seconds = 60) const {
        // Counted once, on entry. Whatever a test adds to the folder or removes from it has to be
        // done before the call, or the wait has the wrong goal.
        const size_t wanted = DeviceEntries();
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * kSlow * 1000));
        while (std::chrono::steady_clock::now() < end) {
            if (testing::EntriesInLedger(collector) >= wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // Waits until the collector has at least `count` entries; bounded.
    bool AwaitSome(size_t count, double seconds = 30) const {
        return AwaitLedger(count, seconds, testing::EntriesInLedger);
    }
    // Waits until the collector has received at least `count` messages; bounded.
    bool AwaitMessages(size_t count, double seconds = 30) const {
        return AwaitLedger(count, seconds, testing::LinesInLedger);
    }
    // The measure decides what a repeat does: EntriesInLedger counts different entries and ignores
    // it, LinesInLedger counts receipts and grows.
    bool AwaitLedger(size_t count, double seconds, size_t (*measure)(const Collector&)) const {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * kSlow * 1000));
        while (std::chrono::steady_clock::now() < end) {
            if (measure(collector) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The round trip's verdict: the central folder, each entry once, reads
    // as the device's does; returns the duplicates left out.
    size_t ExpectSameAsDevice(const std::string& expected = "") {
        // The order matters: the forwarder stops sending first, then the collector stops writing,
        // and only then are its files read.
        if (forwarder_) StopForwarder();
        collector.Stop();
        const std::string deduplicated = scratch_ / "deduplicated";
        // The copy without repeats is what gets compared, so entries sent twice do not fail the
        // comparison. Their number goes back to the caller, who decides how many are allowed.
        const size_t duplicates = testing::WriteWithoutDuplicates(collector, kDevice, deduplicated);
        EXPECT_EQ(testing::SearchedEntries(deduplicated),
                  testing::SearchedEntries(expected.empty() ? logs() : expected));
        return duplicates;
    }

  private:
    // Members are built in the order they are declared and destroyed in reverse. The scratch
    // folder comes first because the collector's path lies in it, and it goes last, after the
    // collector and the forwarder that use it.
    testing::ScratchDirectory scratch_;
    testing::ScopedTimeZone zone_;

  public:
    // Public, yet declared between private members to keep its place in that order: after the
    // scratch folder, before the forwarder.
    Collector collector;

  private:
    std::unique_ptr<LogcoreChild> forwarder_;
    std::string errors_;
    int starts_ = 0;
};

#define SKIP_WITHOUT_COLLECTOR()                                                 \
    do {                                                                         \
        const std::string missing = testing::CollectorMissing();                 \
        if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run"; \
    } while (0)

// Nothing interrupts this run, so no repeat is allowed at all, unlike in the faults further down.
TEST(ForwardRoundTrip, TheCollectorsDayFilesReadAsTheDevicesDo) {
    SKIP_WITHOUT_COLLECTOR();
    Fleet fleet;
    ASSERT_TRUE(fleet.collector.Start()) << testing::ReadFile(fleet.collector.log());
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    const ChildRun run = fleet.StopForwarder();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fleet.ExpectSameAsDevice(), 0u);
    // Byte for byte: the template writes the lines the device's writer wrote.
    EXPECT_EQ(testing::DayFileLines(fleet.central()), testing::DayFileLines(fleet.logs()));
}

// The jsonl of `logs` read in New York, each line without its folder's
// label, path and cursor: what a reader far from the device sees.
std::vector<std::string> ReadFarAway(const std::string& logs) {
    // The bounds take in everything from the epoch to nearly the end of a signed 32-bit time, so
    // the reader's zone cannot push an entry out of the range.
    const ChildRun run = testing::RunLogcore(
        {"search", "-D", logs, "-o", "jsonl", "--since", "@0", "--until", "@2147483646"},
        {"TZ=America/New_York"});
    std::vector<std::string> entries;
    for (const std::string& line : testing::SplitLines(run.out)) {
        nlohmann::json entry = nlohmann::json::parse(line);
        for (const char* key : {"folder", "day_file", "cursor"}) entry.erase(key);
        entries.push_back(entry.dump());
    }
    // A failed search adds its error to the list and so appears in the comparison, where it would
    // otherwise look like a folder with few entries.
    if (run.status != 0) entries.push_back("search failed: " + run.err);
    return entries;
}

TEST(ForwardRoundTrip, TheDevicesZoneAndNamesAreKeptBesideItsFolderOfTheTree) {
    SKIP_WITHOUT_COLLECTOR();
    Fleet fleet(40);
    testing::WriteFile(fleet.device() + "/modules.txt", "0x10000 Link\n0x20000 Modem\n");
    testing::WriteFile(fleet.device() + "/zone", "Europe/Berlin\n");
    ASSERT_TRUE(fleet.collector.Start()) << testing::ReadFile(fleet.collector.log());
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    const std::string kept = fleet.collector.fleet() + "/" + kDevice;
    // AwaitAll watches only the entries and says nothing about the names file, so that gets its
    // own wait, at most 100 times 50 ms, or 5 seconds.
    for (int i = 0; i < 100 && !testing::FileExists(kept + "/modules.txt"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(testing::ReadFile(kept + "/zone"), "Europe/Berlin\n");
    // Read far from the device, the tree shows its names and its clock as the
    // device's own folder does.
    const std::vector<std::string> device = ReadFarAway(fleet.logs());
    ASSERT_FALSE(device.empty());
    // Without this, two readings that both lack the names would still be equal and pass the
    // comparison below.
    EXPECT_THAT(device, ::testing::Contains(::testing::HasSubstr("\"module\":\"Link\"")));
    EXPECT_EQ(ReadFarAway(fleet.central()), device);

    // Names changed on the device reach the tree with the next session.
    fleet.StopForwarder();
    testing::WriteFile(fleet.device() + "/modules.txt", "0x10000 Uplink\n");
    fleet.StartForwarder();
    std::string names;
    for (int i = 0; i < 200 && names.find("Uplink") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        names = testing::ReadFile(kept + "/modules.txt");
    }
    EXPECT_THAT(names, ::testing::HasSubstr("0x10000 Uplink\n"));
    // The second module's name is gone from the device's file, so it must be gone here too: the
    // collector's copy is replaced, not added to.
    EXPECT_THAT(names, ::testing::Not(::testing::HasSubstr("Modem")));
}

TEST(ForwardRoundTrip, FollowsTheFolderAsItGrowsAndResumesAfterItsCursor) {
    SKIP_WITHOUT_COLLECTOR();
    // No extra entries: the folder starts with the eight fixed ones of DeviceDay.
    Fleet fleet(0);
    ASSERT_TRUE(fleet.collector.Start());
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    // The next day begins while it runs: a new day file, taken up after the old.
    WriteThroughPlugIn(fleet.device(), {{1793055600 + 60, 0x10000, 50, "the next day; following"},
                                        {1793055600 + 61, 0x10000, 75, "and more"}});
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    EXPECT_EQ(fleet.StopForwarder().status, 0);
    // Stopped, then more: a restart sends only what is new.
    WriteThroughPlugIn(fleet.device(), {{1793055600 + 3600, 0x20000, 100, "after the restart"}});
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    // Zero repeats among the eleven entries shows that the restart began right after the saved
    // position and not at the start of a file.
    EXPECT_EQ(fleet.ExpectSameAsDevice(), 0u);
}

// One fault of the table: what it breaks, and how many windows it may send
// twice at most.
struct FaultRow {
    const char* name;
    size_t entries;  // beyond the fixed ones
    // Carries out the fault and adds one to `replays` for each interruption after which a window
    // may be sent again. It uses ASSERT, which leaves only this function, so the test has to check
    // for failure afterwards.
    std::function<void(Fleet&, int* replays)> run;
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

void KillAtRandomPoints(Fleet& fleet, int* replays) {
    ASSERT_TRUE(fleet.collector.Start());
    // The fixed seed gives the same twenty pauses in each run; where in the stream a kill falls
    // still depends on the machine.
    std::mt19937 random(20261226);
    for (int i = 0; i < 20; ++i) {
        fleet.StartForwarder();
        std::this_thread::sleep_for(std::chrono::milliseconds(
            static_cast<int64_t>(std::uniform_int_distribution<int>(20, 250)(random) * kSlow)));
        fleet.StopForwarder(SIGKILL);
        // A killed forwarder may have sent entries whose acknowledgement never reached the state
        // file, and the next one sends those again. Twenty kills allow 20 * 64 = 1280 repeats.
        ++*replays;
    }
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
}

void StopAndRestartTheCollector(Fleet& fleet, int* replays) {
    // Away from the start: the forwarder waits, reading nothing ahead.
    fleet.StartForwarder();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(1500 * kSlow)));
    ASSERT_TRUE(fleet.collector.Start());
    // Then stopped again while windows are in flight, and back.
    ASSERT_TRUE(fleet.AwaitSome(kWindow));
    fleet.collector.Stop();
    ++*replays;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(700 * kSlow)));
    ASSERT_TRUE(fleet.collector.Start());
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    const ChildRun run = fleet.StopForwarder();
    // The first message belongs to the start without a collector, the other two to the stop and
    // the return in the middle.
    EXPECT_THAT(run.err, HasSubstr("cannot reach the collector"));
    EXPECT_THAT(run.err, HasSubstr("lost the collector"));
    EXPECT_THAT(run.err, HasSubstr("regained the collector"));
}

void CutTheConnection(Fleet& fleet, int* replays) {
    ASSERT_TRUE(fleet.collector.Start());
    // Cut in the middle of a frame of the third window.
    testing::CuttingProxy proxy(fleet.collector.port(), 3 * kWindow * 170 + 77);
    fleet.StartForwarder({}, "relp://127.0.0.1:" + std::to_string(proxy.port()));
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    // Shows that the fault took place, and only once: the forwarder came back through the same
    // proxy and was let through.
    EXPECT_EQ(proxy.cuts(), 1);
    ++*replays;
    EXPECT_THAT(fleet.StopForwarder().err, HasSubstr("lost the collector"));
}

void FillTheDiskUnderTheState(Fleet& fleet, int* replays) {
    const std::string small = fleet.path("state");
    // Mounting needs privileges that the test may lack. The skip leaves only this function; the
    // test sees it through IsSkipped.
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    // Unmounts on each way out, including a failed ASSERT, so that the scratch folder can be
    // removed. MNT_DETACH takes the mount away even while a forwarder still has files open on it.
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{small};
    ASSERT_TRUE(fleet.collector.Start());
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    const std::string before = testing::ReadFile(fleet.state());
    // Full: the new entries go out, but the cursor cannot follow them.
    const std::string filler = small + "/filler";
    {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'x');
        // Writes until the file system takes no more. A last partial write is followed by one that
        // fails, and that ends the loop.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }
    WriteThroughPlugIn(fleet.device(), {{1793055600 + 7200, 0x10000, 50, "while the disk is full"},
                                        {1793055600 + 7201, 0x10000, 50, "and another"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(1500 * kSlow)));
    // The file must hold its old text in full: a failed save may not leave it empty or half
    // written, or the position would be lost.
    EXPECT_EQ(testing::ReadFile(fleet.state()), before);
    // Stopped while it cannot save: the old cursor stands and says so.
    const ChildRun stopped = fleet.StopForwarder();
    EXPECT_EQ(stopped.status, 1);
    EXPECT_THAT(stopped.err, HasSubstr("cannot save the state file"));
    EXPECT_EQ(testing::ReadFile(fleet.state()), before);
    // The entries written while the disk was full may have reached the collector, but the cursor
    // still stands before them, so the next forwarder may send them again.
    ++*replays;
    // Makes room before the restart, so that the new forwarder can save its cursor.
    unlink(filler.c_str());
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
}

void RemoveADayBeforeItWasForwarded(Fleet& fleet, int* replays) {
    // The collector is away while retention removes the middle day.
    fleet.StartForwarder();
    // Gives the forwarder time to see the folder with the day still in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(500 * kSlow)));
    ASSERT_EQ(unlink((fleet.logs() + "/20261025.txt").c_str()), 0);
    ASSERT_TRUE(fleet.collector.Start());
    // The wanted count is taken after the removal, so the lost day's four entries are not waited
    // for.
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    const ChildRun run = fleet.StopForwarder();
    EXPECT_THAT(run.err, HasSubstr("gap: " + fleet.logs() + "/20261025.txt"));
    const std::string gaps = testing::ReadFile(fleet.collector.fleet() + "/" + kDevice + "/gaps.log");
    EXPECT_THAT(gaps, HasSubstr("day file 20261025.txt was removed before it was forwarded"));
    // The loss is noted once. `replays` stays at 0 in this fault, so the test accepts no repeat
    // from it.
    EXPECT_EQ(testing::SplitLines(gaps).size(), 1u);
    (void)replays;
}

// Together with the fixed eight, 6000 entries make 6008 or almost 94 windows, 3000 make exactly 47
// and 600 make nine and a half.
FaultRow kFaultRows[] = {
    {"KilledAtRandomPoints", 6000, KillAtRandomPoints},
    {"CollectorStoppedAndRestartedAlsoMidWindow", 3000, StopAndRestartTheCollector},
    {"ConnectionCutByTheCollectorsSide", 600, CutTheConnection},
    {"FullDiskUnderTheStateFile", 600, FillTheDiskUnderTheState},
    {"RetentionRemovesADayBeforeItWasForwarded", 600, RemoveADayBeforeItWasForwarded},
};

class ForwardFault : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ForwardFault, EveryEntryArrivesAndAtMostTheWindowInFlightTwice) {
    SKIP_WITHOUT_COLLECTOR();
    Fleet fleet(GetParam().entries);
    int replays = 0;
    GetParam().run(fleet, &replays);
    // A skip or a fatal failure inside the fault has returned from that function alone. Without
    // this line the test would go on to compare folders that were never meant to match.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    const size_t duplicates = fleet.ExpectSameAsDevice();
    // With one replay up to 64 repeats pass; with none, a single one fails.
    EXPECT_LE(duplicates, static_cast<size_t>(replays) * kWindow);
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardFault, ::testing::ValuesIn(kFaultRows),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ForwardGap, TheCursorsOwnDayRemovedIsAGapAndTheNextDaysArrive) {
    SKIP_WITHOUT_COLLECTOR();
    Fleet fleet(20);
    ASSERT_TRUE(fleet.collector.Start());
    // Stopped halfway through the 25th, which retention then removes.
    testing::WriteFile(fleet.state(),
                       CursorText(Cursor{"20261025.txt", 1, 400, 150}));
    ASSERT_EQ(unlink((fleet.logs() + "/20261025.txt").c_str()), 0);
    fleet.StartForwarder();
    // The two fixed entries of the 26th and the 20 extra ones, 22 in all. AwaitAll would not do:
    // it would also wait for the 24th, which lies before the cursor and is not sent.
    const size_t wanted = testing::DayFileLines(fleet.logs())["20261026.txt"].size();
    ASSERT_TRUE(fleet.AwaitSome(wanted));
    const ChildRun run = fleet.StopForwarder();
    EXPECT_THAT(run.err, HasSubstr("gap: " + fleet.logs() +
                                   "/20261025.txt was removed before it was forwarded; bytes 150 "
                                   "to 400 are lost"));
    fleet.collector.Stop();
    EXPECT_EQ(testing::ListNames(fleet.central()), std::vector<std::string>{"20261026.txt"});
    EXPECT_EQ(testing::ReadFile(fleet.central() + "/20261026.txt"),
              testing::ReadFile(fleet.logs() + "/20261026.txt"));
    EXPECT_THAT(testing::ReadFile(fleet.collector.fleet() + "/" + kDevice + "/gaps.log"),
                HasSubstr("bytes 150 to 400 lost"));
    // Told once: the cursor has moved past it.
    fleet.StartForwarder();
    // That something is not reported cannot be waited for, so the forwarder gets a fixed time in
    // which it could have reported the gap again.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(500 * kSlow)));
    EXPECT_THAT(fleet.StopForwarder().err, Not(HasSubstr("gap")));
}

// A rewritten day file is sent again from its start: the collector then holds
// the old entries and the new ones.
TEST(ForwardRewrittenFile, AReplacedFileIsSentFromItsStartWithANote) {
    SKIP_WITHOUT_COLLECTOR();
    Fleet fleet(50);
    ASSERT_TRUE(fleet.collector.Start());
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    EXPECT_EQ(fleet.StopForwarder().status, 0);
    const std::string day = fleet.logs() + "/20261026.txt";
    const std::string old = testing::ReadFile(day);
    const std::string renewed = "TM=09:00:00;LV=50;PI=10000;TX=a new file of the same day\n";
    testing::WriteFile(day + ".new", renewed);
    // The rename puts a different file, with an inode of its own, under the old name in one step,
    // while no forwarder is running.
    ASSERT_EQ(rename((day + ".new").c_str(), day.c_str()), 0);
    const size_t received = testing::LinesInLedger(fleet.collector);
    fleet.StartForwarder();
    // AwaitAll would return at once here: the device now has a single entry, and the collector
    // already holds more than that from the old file. One receipt more than before is what shows
    // the new line arrived.
    const bool got = fleet.AwaitMessages(received + 1);
    // Stopped before the result is asserted, so that the forwarder's output is at hand for the
    // failure's message.
    const ChildRun run = fleet.StopForwarder();
    ASSERT_TRUE(got) << run.err;
    EXPECT_THAT(run.err, HasSubstr("was replaced"));
    fleet.collector.Stop();
    // The old lines stay in front: sending a file anew adds to the collector's day file and does
    // not overwrite it.
    EXPECT_EQ(testing::ReadFile(fleet.central() + "/20261026.txt"), old + renewed);
}

TEST(ForwardRewrittenFile, ATruncatedFileIsSentFromItsStartWithANote) {
    SKIP_WITHOUT_COLLECTOR();
    Fleet fleet(50);
    ASSERT_TRUE(fleet.collector.Start());
    fleet.StartForwarder();
    ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
    const std::string day = fleet.logs() + "/20261026.txt";
    const std::string old = testing::ReadFile(day);
    // The file keeps its inode and only its length drops below the saved offset. Unlike in the
    // replaced file's test, the forwarder is running while this happens.
    ASSERT_EQ(truncate(day.c_str(), 0), 0);
    // The truncation is seen at once (the folder's watch) or within a second (its poll).
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(1500 * kSlow)));
    const std::string again = "TM=10:00:00;LV=75;PI=20000;TX=written after the truncation\n";
    // Taken before the new line is written, so that its arrival is certain to raise the count.
    const size_t received = testing::LinesInLedger(fleet.collector);
    testing::WriteFile(day, again);
    ASSERT_TRUE(fleet.AwaitMessages(received + 1));
    EXPECT_THAT(fleet.StopForwarder().err, HasSubstr("was truncated"));
    fleet.collector.Stop();
    EXPECT_EQ(testing::ReadFile(fleet.central() + "/20261026.txt"), old + again);
}

using testing::Certificates;

struct TlsRow {
    const char* name;
    const char* collectorCert;  // "collector" or "impostor"
    const char* permitted;      // the device names the collector lets in
    bool deviceCert;            // whether the device's certificate file exists
    bool arrives;
    // Part of the forwarder's error output. Empty in the row that arrives, where the test returns
    // before looking at it.
    const char* says;
};

void PrintTo(const TlsRow& row, std::ostream* out) { *out << row.name; }

// Each later row changes one thing from the first: the collector's certificate, the permitted
// name, or the presence of the device's certificate. The failure can then come only from that.
TlsRow kTlsRows[] = {
    {"TheRightCertificatesCarryTheEntries", "collector", "dev-1", true, true, ""},
    {"ACollectorOfAnotherCaIsRefused", "impostor", "dev-1", true, false,
     "the collector's certificate is refused"},
    {"ADeviceTheCollectorDoesNotPermitGetsNoSession", "collector", "someone-else", true, false,
     "permit this device's certificate?"},
    {"AMissingCertificateStopsItBeforeConnecting", "collector", "dev-1", false, false,
     "cannot read the certificate"},
};

class ForwardTls : public ::testing::TestWithParam<TlsRow> {};

TEST_P(ForwardTls, OnlyTheRightPeersTalkAndNeverInPlainText) {
    SKIP_WITHOUT_COLLECTOR();
    if (access("/usr/bin/certtool", X_OK) != 0) GTEST_SKIP() << "no certtool (gnutls-bin)";
    const TlsRow& row = GetParam();
    testing::ScratchDirectory certificatesHome;
    Certificates certificates(certificatesHome / "certs");
    ASSERT_TRUE(certificates.made);
    // The impostor's certificate is given to the collector alone; the forwarder is always told to
    // trust the same `ca`.
    Fleet fleet(20, testing::CollectorTls{certificates.pem("ca"), certificates.pem(row.collectorCert),
                                         certificates.key(row.collectorCert), {row.permitted}});
    ASSERT_TRUE(fleet.collector.Start()) << testing::ReadFile(fleet.collector.log());
    fleet.StartForwarder({"--tls", "--ca", certificates.pem("ca"), "--cert",
                          row.deviceCert ? certificates.pem("device") : certificates.dir + "/none.pem",
                          "--key", certificates.key("device")});
    if (row.arrives) {
        ASSERT_TRUE(fleet.AwaitAll()) << fleet.Why();
        EXPECT_EQ(fleet.ExpectSameAsDevice(), 0u);
        return;
    }
    // Refused, and not tried again without TLS: nothing arrives.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(3 * kSlow));
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const ChildRun run = fleet.StopForwarder();
    EXPECT_NE(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr(row.says));
    EXPECT_EQ(testing::EntriesInLedger(fleet.collector), 0u);
    // No entry was acknowledged, so there is no position to save, and a state file would claim
    // progress that was never made.
    EXPECT_FALSE(testing::FileExists(fleet.state()));
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardTls, ::testing::ValuesIn(kTlsRows),
                         [](const auto& row) { return std::string(row.param.name); });

// Bad input: a clear error, an exit status of 1 or 2, and no connection made.
struct BadInputRow {
    const char* name;
    // Functions and not ready-made lists, because the scratch folder and the listener's port are
    // known only once the test runs.
    std::function<std::vector<std::string>(const std::string& root, const std::string& url)> arguments;
    int status;
    const char* says;
};

// gtest would otherwise print the row's bytes, padding and all.
void PrintTo(const BadInputRow& row, std::ostream* out) { *out << row.name; }

// The size is not a number, so the text cannot be read as a cursor. It is kept as a constant
// because the test compares the file with it afterwards.
const std::string kDamaged = "logcore forward cursor 1\nfile=20261026.txt\ninode=12\nsize=x\n";

// Status 2 goes with a command line that is wrong in itself, status 1 with a folder or file that
// cannot be used.
BadInputRow kBadInputRows[] = {
    {"AUrlThatIsNoRelpUrl",
     [](const std::string& root, const std::string&) {
         return std::vector<std::string>{"forward", "-D", root + "/logs", "--to", "http://127.0.0.1:80",
                                         "--state", root + "/state"};
     },
     2, "not relp://HOST:PORT"},
    {"AUrlWithoutAPort",
     [](const std::string& root, const std::string&) {
         return std::vector<std::string>{"forward", "-D", root + "/logs", "--to", "relp://127.0.0.1",
                                         "--state", root + "/state"};
     },
     2, "not relp://HOST:PORT"},
    {"AFolderThatCannotBeRead",
     [](const std::string& root, const std::string& url) {
         // The path leads through a regular file, so opening it fails even for root, whom
         // permission bits would not stop.
         return std::vector<std::string>{"forward", "-D", root + "/logs/20261026.txt/logs", "--to",
                                         url, "--state", root + "/state"};
     },
     1, "cannot read the log folder"},
    {"AStateFolderThatCannotBeWritten",
     [](const std::string& root, const std::string& url) {
         // Runs through a regular file again, this time for the state, so its folder can be
         // neither found nor created.
         return std::vector<std::string>{"forward", "-D", root + "/logs", "--to", url, "--state",
                                         root + "/logs/20261026.txt/cursor"};
     },
     1, "cannot write the state file's folder"},
    {"ADamagedStateFile",
     [](const std::string& root, const std::string& url) {
         // The row writes the damaged file while its arguments are being built, so it is in place
         // before logcore starts.
         testing::WriteFile(root + "/damaged", kDamaged);
         return std::vector<std::string>{"forward", "-D", root + "/logs", "--to", url, "--state",
                                         root + "/damaged"};
     },
     1, "is damaged"},
    {"TlsWithoutItsFiles",
     [](const std::string& root, const std::string& url) {
         return std::vector<std::string>{"forward", "-D", root + "/logs", "--to", url, "--state",
                                         root + "/state", "--tls"};
     },
     2, "--tls needs"},
};

class ForwardBadInput : public ::testing::TestWithParam<BadInputRow> {};

TEST_P(ForwardBadInput, IsRefusedClearlyWithNothingSent) {
    testing::ScratchDirectory scratch;
    mkdir((scratch / "logs").c_str(), 0755);
    testing::WriteFile(scratch / "logs/20261026.txt", "TM=09:00:00;LV=50;PI=10000;TX=one\n");
    int port = 0;
    // Non-blocking, so that the accept after the run returns at once when there is nothing to
    // accept.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // Returns once logcore has ended, so each check below sees the final state of the folder and
    // the listener.
    const ChildRun run = testing::RunLogcore(
        GetParam().arguments(scratch.path(), "relp://127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_THAT(run.err, HasSubstr(GetParam().says));
    // The kernel completes connections to a listening socket without an accept and queues them.
    // One made at any time during the run would still be waiting here, so a failing accept means
    // there was none.
    EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a connection was made";
    close(listener);
    EXPECT_FALSE(testing::FileExists(scratch / "state"));
    // Exists only in the row that wrote it. The refused file must keep its bytes: it is neither
    // repaired nor started afresh.
    if (testing::FileExists(scratch / "damaged")) {
        EXPECT_EQ(testing::ReadFile(scratch / "damaged"), kDamaged);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardBadInput, ::testing::ValuesIn(kBadInputRows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace logpi
