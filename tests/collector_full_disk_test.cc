// The collector with the shipped configuration on a full disk: what it
// acknowledged over RELP is held, in its queue, until the day files can be
// written again, and then written once each. Needs root, for the tmpfs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/forward/cursor.h"
#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::ChildSetup;
using testing::Collector;
using testing::LogcoreChild;

constexpr size_t kEntries = 100000;
constexpr const char* kDevice = "gw-1";

// A small tmpfs over `path` for the life of the object; the filler takes
// every byte of it.
class FullDisk {
  public:
    explicit FullDisk(const std::string& path) : path_(path) {
        mkdir(path.c_str(), 0755);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=8m") != 0) {
            reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        const int fd = open(filler().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        while (write(fd, "f", 1) > 0) {
        }
        close(fd);
    }
    ~FullDisk() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    const std::string& reason() const { return reason_; }
    void Free() { unlink(filler().c_str()); }

  private:
    std::string filler() const { return path_ + "/filler"; }
    std::string path_, reason_;
    bool mounted_ = false;
};

// A device's day file of `count` entries, each text its own.
std::string DayFile(size_t count) {
    std::string text;
    char line[96];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "TM=%02zu:%02zu:%02zu;LV=50;PI=10000;TX=entry %zu\n",
                      i / 3600 % 24, i / 60 % 60, i % 60, i);
        text += line;
    }
    return text;
}

// Waits until `holds`, checking every 50 ms for at most `seconds`.
bool Await(const std::function<bool()>& holds, double seconds) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (holds()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return holds();
}

std::vector<std::string> SortedLines(const std::string& path) {
    std::vector<std::string> lines = testing::FileExists(path)
                                         ? testing::SplitLines(testing::ReadFile(path))
                                         : std::vector<std::string>{};
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(CollectorFullDisk, EveryAcknowledgedEntryIsWrittenOnceTheDiskHasRoomAgain) {
    const std::string missing = testing::CollectorMissing();
    if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run";
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    testing::ScratchDirectory scratch;
    testing::ScopedTimeZone zone("Europe/Berlin");
    const std::string logs = scratch / "device/logs", state = scratch / "state";
    mkdir((scratch / "device").c_str(), 0755);
    mkdir(logs.c_str(), 0755);
    testing::WriteFile(logs + "/20261226.txt", DayFile(kEntries));

    Collector collector(scratch / "collector");
    // The central tree on a disk of its own, full; the queue's spool, in the
    // work directory, is not on it.
    FullDisk disk(collector.fleet());
    if (!disk.reason().empty()) GTEST_SKIP() << disk.reason();
    EXPECT_EQ(testing::ConfigurationFaults(scratch / "collector/rsyslog.conf"), "");
    ASSERT_TRUE(collector.Start()) << testing::ReadFile(collector.log());

    ChildSetup setup;
    setup.arguments = {"forward", "-D",  logs,       "--to", collector.url(),
                       "--state", state, "--device", kDevice};
    setup.environment = {"TZ=Europe/Berlin"};
    auto forwarder = std::make_unique<LogcoreChild>(setup);
    // Acknowledged, all of them: the forwarder's cursor at the end.
    const bool acknowledged = Await(
        [&] {
            const auto saved = forward::ParseState(
                testing::FileExists(state) ? testing::ReadFile(state) : std::string());
            return saved && saved->files.size() == 1 &&
                   saved->files[0].offset == DayFile(kEntries).size();
        },
        120);
    forwarder->Signal(SIGTERM);
    const testing::ChildRun run = forwarder->Wait(30);
    ASSERT_TRUE(acknowledged) << run.err << testing::ReadFile(collector.log());
    EXPECT_EQ(run.status, 0) << run.err;

    disk.Free();
    const std::string central = collector.fleet() + "/" + kDevice + "/logs/20261226.txt";
    Await([&] { return SortedLines(central).size() >= kEntries; }, 90);
    // Until it grows no more, for the last ones and a line written twice to show.
    for (size_t before = 0, i = 0; i < 20 && SortedLines(central).size() != before; ++i) {
        before = SortedLines(central).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    collector.Stop();
    const std::vector<std::string> written = SortedLines(central);
    const std::vector<std::string> device = SortedLines(logs + "/20261226.txt");
    std::vector<std::string> lost, extra;
    std::set_difference(device.begin(), device.end(), written.begin(), written.end(),
                        std::back_inserter(lost));
    std::set_difference(written.begin(), written.end(), device.begin(), device.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(extra.empty()) << extra.size()
                               << " lines that are no entry of the device, or twice";
    EXPECT_TRUE(lost.empty()) << lost.size() << " entries lost";
}

}  // namespace
}  // namespace logpi
