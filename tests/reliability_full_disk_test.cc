// A real full disk: the working directory on a 2 MiB tmpfs, mounted in a
// private mount namespace; without root, in a user namespace of its own.
// Skipped, with the reason, where neither can be had.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "logging/write_request.h"
#include "plugin/open_close.h"
#include "plugin/plugin_state.h"
#include "tests/reliability_support.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reliability::FreshResult;

// A small tmpfs over a directory, for the life of the object.
class SmallDisk {
  public:
    // The namespace comes before the mount, so that where one can be had the tmpfs is visible to
    // this process alone. mounted_ is set before the chdir: if that fails, ready() is false, yet
    // the destructor still unmounts.
    explicit SmallDisk(const std::string& path) : path_(path) {
        if (!EnterMountNamespace()) return;
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, "size=2m") != 0) {
            reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        // The working directory still names the directory under the mount.
        if (chdir(path.c_str()) != 0) reason_ = "cannot enter the tmpfs";
    }
    // The process must leave the mount before detaching it, and MNT_DETACH works even if a file on
    // it is still open. The second chdir enters the directory that was covered. Declare the object
    // after its ScratchDirectory, so that the mount is gone before the directory is cleaned up.
    ~SmallDisk() {
        if (!mounted_) return;
        if (chdir("/") != 0) std::perror("chdir");
        umount2(path_.c_str(), MNT_DETACH);
        if (chdir(path_.c_str()) != 0) std::perror("chdir");
    }
    bool ready() const { return mounted_ && reason_.empty(); }
    const std::string& reason() const { return reason_; }

  private:
    static bool WriteTo(const char* file, const std::string& text) {
        FILE* out = std::fopen(file, "w");
        if (out == nullptr) return false;
        const bool written = std::fputs(text.c_str(), out) >= 0;
        // The text is buffered, so the kernel may refuse it only at fclose; both results count.
        // fclose stands first so that the file is closed even when fputs failed.
        return std::fclose(out) == 0 && written;
    }

    // Root unshares the mounts alone; anyone else becomes root of a user
    // namespace first, which may mount a tmpfs of its own.
    bool EnterMountNamespace() {
        if (geteuid() == 0) {
            // A new mount namespace may still share mount events with its parent. Making every
            // mount private, recursively, keeps the tmpfs from showing up outside. If this fails,
            // root can still mount, so the function reports success.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
                std::printf(
                    "full disk: no private mount namespace (%s); mounting in the current one\n",
                    std::strerror(errno));
            }
            return true;
        }
        // Read before unshare: in the new user namespace the ids are unmapped at first and would
        // read as the overflow id.
        const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            reason_ = std::string("neither root nor a user namespace: ") + std::strerror(errno);
            return false;
        }
        // An unprivileged process may write gid_map only after setgroups has been denied, so the
        // order matters. "0 1000 1" maps one id, 0 inside to 1000 outside. The process stays in
        // this namespace, so a second SmallDisk sees user id 0 and takes the branch for root.
        if (!WriteTo("/proc/self/setgroups", "deny") ||
            !WriteTo("/proc/self/uid_map", "0 " + uid + " 1") ||
            !WriteTo("/proc/self/gid_map", "0 " + gid + " 1")) {
            reason_ = "cannot map the user into its namespace";
            return false;
        }
        return true;
    }

    std::string path_;
    std::string reason_;
    bool mounted_ = false;
};

// Fills what is left of the disk with `name`, to the last byte.
void FillDisk(const std::string& name) {
    // Call this with the working directory on a mounted SmallDisk, as it writes until the file
    // system refuses. The ASSERT leaves this function alone, not the test that called it.
    FILE* file = std::fopen(name.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // Without a buffer each fwrite meets the disk at once and its count tells what was stored;
    // with one, bytes could be accepted that do not fit.
    setvbuf(file, nullptr, _IONBF, 0);
    const std::string chunk(4096, 'f');
    while (std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size()) {
    }
    // The last chunk may have failed with less than 4096 bytes left, so the remainder is taken
    // byte by byte.
    while (std::fwrite("f", 1, 1, file) == 1) {
    }
    std::fclose(file);
}

TEST(ReliabilityFullDisk, OldestDayFilesGoFirstAndLoggingResumes) {
    testing::ScratchDirectory scratch;
    testing::ScopedTimeZone zone("UTC0");
    SmallDisk disk(scratch.path());
    if (!disk.ready()) GTEST_SKIP() << disk.reason();

    testing::TestEnv env;  // the real free space
    env.now = testing::LocalTime(2024, 1, 5, 12);
    ASSERT_TRUE(env.CreateDirectory(scratch / "logs"));
    testing::WriteFile(scratch / "logpi.xml",
                       "<Options><MinimumFreeBytes value=\"262144\"/></Options>");
    std::vector<std::string> oldFiles;
    const std::string oldLine = "TM=10:00:00;LV=50;PI=1;TX=" + std::string(1000, 'o') + "\n";
    // Ten files of about 120 KiB and the 512 KiB filler leave roughly 0.3 MiB of the 2 MiB, just
    // above the minimum of 262144 bytes, so the writes below soon push the space under it. The
    // files are listed in date order, the order in which they must be removed.
    for (int day = 20; day < 30; ++day) {
        oldFiles.push_back(scratch / "logs/202312" + std::to_string(day) + ".txt");
        std::string content;
        while (content.size() < 120 * 1024) content += oldLine;
        testing::WriteFile(oldFiles.back(), content);
    }
    testing::WriteFile(scratch / "logs/readme.txt", "not a day file\n");
    testing::WriteFile(scratch / "filler.bin", std::string(512 * 1024, 'f'));
    uint64_t free = 0;
    ASSERT_TRUE(env.FreeDiskSpace(scratch.path(), &free));
    // Guards the loop below, which would otherwise go on writing to a large file system.
    ASSERT_LT(free, 600u * 1024) << "the tmpfs is larger than asked for";

    auto state = std::make_unique<PluginState>(env, &host::CoreRecorder::Callback);
    LoadSettings(state->settings, env);
    ASSERT_EQ(state->settings.minimumFreeBytes, 262144u);
    CallResult result = FreshResult();
    ASSERT_EQ(testing::CallOpen(*state, &result), 0);

    const std::string day = scratch / "logs/20240105.txt";
    const std::string padding(3980, 'y');
    int written = 0, stalled = 0;
    // Five writes in a row without growth mean that the disk is full and purging frees nothing
    // more; any growth sets the count back to 0. The limit of 2000 writes of about 4 KiB is far
    // more than 2 MiB can hold, so the loop ends in any case.
    while (stalled < 5 && written < 2000) {
        const size_t before = testing::ReadFile(day).size();
        const std::string text = "message " + std::to_string(written++) + " " + padding;
        LogRequest request = reliability::MakeRequest(false, 0x30000, LOGPI_TYPE_TEXT, text);
        result = FreshResult();
        const int32_t status = testing::CallWrite(*state, &request, &result);
        stalled = testing::ReadFile(day).size() > before ? 0 : stalled + 1;
        // Acknowledged exactly when the message reached the file.
        EXPECT_EQ(status, stalled == 0 ? 0 : -4) << text.substr(0, 12);
    }
    ASSERT_EQ(stalled, 5) << "the disk never filled";
    EXPECT_EQ(env.removed, oldFiles)
        << "the free-space pass removes the oldest day files, in order";
    EXPECT_TRUE(testing::FileExists(scratch / "logs/readme.txt"));
    EXPECT_TRUE(testing::FileExists(scratch / "logpi.xml"));
    EXPECT_TRUE(testing::FileExists(scratch / "filler.bin"));
    // The last five writes are the stalled ones, so they are taken off the number printed.
    std::printf("full disk: full after %d writes of 4 KiB, %zu day files removed\n", written - 5,
                env.removed.size());

    // Space returns: the next message is stored.
    ASSERT_EQ(std::remove((scratch / "filler.bin").c_str()), 0);
    const std::string back = "message after the space returned";
    LogRequest request = reliability::MakeRequest(false, 0x30000, LOGPI_TYPE_TEXT, back);
    result = FreshResult();
    EXPECT_EQ(testing::CallWrite(*state, &request, &result), 0);
    EXPECT_EQ(reliability::CountOf(testing::ReadFile(day), ";TX=" + back + "\n"), 1u)
        << "logging does not resume once space has returned";
    result = FreshResult();
    EXPECT_EQ(testing::CallClose(*state, &result), 0);
    state.reset();

    // A numbered message needs its full 3980 letters y, so one cut within the padding does not
    // match. The other branch takes texts without a y, such as the message written after the space
    // returned.
    static const std::regex line(
        "TM=\\d\\d:\\d\\d:\\d\\d;LV=-?\\d+;PI=[0-9a-f]+;TX=(message \\d+ y{3980}|[^y]*)");
    int damaged = 0;
    for (const std::string& text : reliability::Lines(testing::ReadFile(day))) {
        if (!std::regex_match(text, line)) ++damaged;
    }
    EXPECT_LE(damaged, 1) << "lines damaged beyond the one written when the disk filled";
}

// Every save of logpi.xml on a full disk: the one at Load, the one after a
// configuration change. The old file stays whole, and the next save after
// space returns writes the settings in force.
TEST(ReliabilityFullDisk, SettingsSavesOnAFullDiskKeepTheOldFile) {
    testing::ScratchDirectory scratch;
    testing::ScopedTimeZone zone("UTC0");
    SmallDisk disk(scratch.path());
    if (!disk.ready()) GTEST_SKIP() << disk.reason();

    testing::TestEnv env;
    const std::string old = "<?xml ?>\n<Options>\n    <MaximumLogAge value=\"12\" />\n</Options>\n";
    // The relative name lands on the tmpfs, because SmallDisk has made it the working directory.
    // The old file must be written before FillDisk takes the last byte.
    testing::WriteFile("logpi.xml", old);
    FillDisk("filler.bin");

    auto state = std::make_unique<PluginState>(env, &host::CoreRecorder::Callback);
    LoadSettings(state->settings, env);
    EXPECT_EQ(state->settings.maximumLogAge, 12);
    EXPECT_EQ(testing::ReadFile("logpi.xml"), old) << "the save at Load";

    const std::string change =
        "<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"30\"/></Tuka>";
    ControlRequest control = reliability::MakeControl(change);
    CallResult result = FreshResult();
    // The change succeeds and holds in memory although the save cannot; the file keeps the age of
    // 12 while the settings say 30.
    EXPECT_EQ(testing::CallControl(*state, &control, &result), 0);
    EXPECT_EQ(state->settings.maximumLogAge, 30);
    EXPECT_EQ(testing::ReadFile("logpi.xml"), old) << "the save after a change";
    // A failed save must also remove its temporary file, which would otherwise stay beside
    // logpi.xml.
    EXPECT_TRUE(testing::NamesStartingWith(".", kSettingsTempPrefix).empty());

    ASSERT_EQ(std::remove("filler.bin"), 0);
    result = FreshResult();
    // The same request again: the age is already 30, so nothing changes in memory, yet the file
    // must now be written with the settings in force.
    EXPECT_EQ(testing::CallControl(*state, &control, &result), 0);
    EXPECT_EQ(testing::ReadFile("logpi.xml"), SettingsDocument(state->settings));
}

}  // namespace
}  // namespace logpi
