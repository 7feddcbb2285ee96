// What logcore forward is given before it sends: a device name that could not
// be a folder of the collector's tree is refused with the rule, relative
// paths are the shell's, and a log folder still to come is waited for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/forward/cursor.h"
#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::ChildRun;
using testing::ChildSetup;
using ::testing::HasSubstr;
using testing::LogcoreChild;

// 34 bytes with its line feed (12 for the time, 6 for LV, 9 for PI, 6 for TX=one, 1 for the end),
// which is the offset the saved cursor is checked against below.
constexpr const char* kLine = "TM=09:00:00;LV=50;PI=10000;TX=one\n";

// `name` ends up in the test's name, so it may hold only letters, digits and underscores and must
// differ from row to row; `device` is passed on as it stands.
struct DeviceNameRow {
    const char* name;
    std::string device;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DeviceNameRow; without it a failure would print the row's raw bytes.
void PrintTo(const DeviceNameRow& row, std::ostream* out) { *out << row.name; }

// Each row breaks the rule in its own way: "gw-\xc3\xbc" has a letter outside ASCII, ".gw" puts an
// allowed character where it may not stand, and 256 characters are one past the limit.
DeviceNameRow kRefusedNames[] = {
    {"NotAscii", "gw-\xc3\xbc"},
    {"ASpace", "gw 9"},
    {"AParentFolder", "../x"},
    {"ASlash", "site/gw-1"},
    {"Empty", ""},
    {"ADotFirst", ".gw"},
    {"TooLong", std::string(256, 'g')},
};

class ForwardDeviceName : public ::testing::TestWithParam<DeviceNameRow> {};

TEST_P(ForwardDeviceName, ThatCannotBeAFolderIsRefusedWithTheRule) {
    testing::ScratchDirectory scratch;
    // The folder and a day file are in place, so the run does not end up waiting for a folder and
    // the name is what decides it.
    mkdir((scratch / "logs").c_str(), 0755);
    testing::WriteFile(scratch / "logs/20261026.txt", kLine);
    const ChildRun run =
        testing::RunLogcore({"forward", "-D", scratch / "logs", "--to",
                             "relp://127.0.0.1:" + std::to_string(testing::FreePort()), "--state",
                             scratch / "state", "--device", GetParam().device});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_THAT(run.err, HasSubstr("letters, digits, '-', '_' and '.' (not first), at most 255"));
    // The refusal has to come before any state is written.
    EXPECT_FALSE(testing::FileExists(scratch / "state"));
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardDeviceName, ::testing::ValuesIn(kRefusedNames),
                         [](const auto& row) { return std::string(row.param.name); });

// Started in `directory` with the collector `url`, relative paths as a shell gives them.
std::unique_ptr<LogcoreChild> StartForwarder(const std::string& directory, const std::string& url,
                                             const std::string& device) {
    // The child runs in `directory`, so "gw-7" and "state/gw-7.cursor" resolve there. Callers make
    // the "state" folder first.
    ChildSetup setup;
    setup.arguments = {"forward",           "--dir",    "gw-7", "--to", url, "--state",
                       "state/gw-7.cursor", "--device", device};
    setup.environment = {"TZ=Europe/Berlin"};
    setup.directory = directory;
    return std::make_unique<LogcoreChild>(setup);
}

TEST(ForwardLogFolder, ThatDoesNotExistYetIsWaitedForThenForwarded) {
    const std::string missing = testing::CollectorMissing();
    if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run";
    testing::ScratchDirectory scratch;
    testing::Collector collector(scratch / "collector");
    ASSERT_TRUE(collector.Start()) << testing::ReadFile(collector.log());
    mkdir((scratch / "state").c_str(), 0755);
    // Names the rule allows, the widest of them.
    const std::string device = "Gw_7.site-" + std::string(245, 'a');
    // The name has 10 + 245 = 255 characters, exactly the limit.
    auto forwarder = StartForwarder(scratch.path(), collector.url(), device);
    // The predicate never holds, so this only gives the forwarder up to 1.5 seconds to find the
    // folder missing.
    forwarder->ReadUntil([](const std::string&) { return false; }, 1.5);
    // Still there, waiting; then the device is set up.
    mkdir((scratch / "gw-7").c_str(), 0755);
    mkdir((scratch / "gw-7/logs").c_str(), 0755);
    testing::WriteFile(scratch / "gw-7/logs/20261026.txt", kLine);
    const std::string central = collector.fleet() + "/" + device + "/logs/20261026.txt";
    // Polls for up to 200 * 50 ms = 10 seconds; whether the file came is asserted after both
    // processes have stopped, when their output can be shown.
    for (int i = 0; i < 200 && !testing::FileExists(central); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    forwarder->Signal(SIGTERM);
    const ChildRun run = forwarder->Wait(30);
    EXPECT_EQ(run.status, 0) << run.err;
    // Comparing the whole of stderr shows that the wait is told once, with the path as relative as
    // it was given.
    EXPECT_EQ(testing::SplitLines(run.err),
              std::vector<std::string>{
                  "logcore forward: the log folder gw-7/logs/ does not exist yet; waiting for it"});
    collector.Stop();
    ASSERT_TRUE(testing::FileExists(central)) << run.err << testing::ReadFile(collector.log());
    EXPECT_EQ(testing::ReadFile(central), kLine);
    const auto saved = forward::ParseState(testing::ReadFile(scratch / "state/gw-7.cursor"));
    // The size is checked before files[0] is touched.
    ASSERT_TRUE(saved && saved->files.size() == 1u);
    EXPECT_EQ(saved->files[0].offset, 34u);
}

TEST(ForwardLogFolder, AStopWhileWaitingEndsItAtOnceWithNothingSaved) {
    testing::ScratchDirectory scratch;
    mkdir((scratch / "state").c_str(), 0755);
    // Nothing needs to listen on this port, so the test runs without a collector too.
    auto forwarder = StartForwarder(
        scratch.path(), "relp://127.0.0.1:" + std::to_string(testing::FreePort()), "gw-7");
    forwarder->ReadUntil([](const std::string&) { return false; }, 0.5);
    forwarder->Signal(SIGTERM);
    const ChildRun run = forwarder->Wait(5);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("does not exist yet; waiting for it"));
    // The "state" folder exists, so a missing cursor file means none was written, not that writing
    // it failed.
    EXPECT_FALSE(testing::FileExists(scratch / "state/gw-7.cursor"));
}

}  // namespace
}  // namespace logpi
