// Open and Close: the order of their steps, their statuses and their lines.
#include "plugin/open_close.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/core_channel.h"
#include "host/core/reference_core.h"
#include "plugin/plugin_state.h"
#include "tests/logging_fixture.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::IoCall;
using testing::LocalTime;
using Names = std::vector<std::string>;

class OpenCloseTest : public testing::LoggingTest {
  protected:
    std::vector<std::string> Received() const { return core_.texts(); }

    // Six different non-zero values, so that a check can tell a field a call wrote from one it
    // left alone: after Open statusC is still 55 and size still 11, and after a Close with no file
    // open statusB is still 44.
    CallResult result_ = {11, 22, 33, 44, 55, 66};
};

// The clock is the fixture's, so these lines can be compared whole. PI is hexadecimal without a
// prefix: in the last test, source 0x30000 appears as PI=30000.
const char* const kOpened = "TM=12:00:00;LV=25;PI=80000;TX=Opened log file 20240105.txt.";
const char* const kStart = "TM=12:00:00;LV=50;PI=80000;TX=Starting Log Manager 8.2.2.108683.";
const char* const kStop = "TM=12:00:00;LV=50;PI=80000;TX=Stopping Log Manager.";

TEST_F(OpenCloseTest, OpenWritesItsLinesThenRegisters) {
    EXPECT_EQ(::Open(nullptr, &result_), 0);
    EXPECT_EQ(result_.statusA, 0);
    EXPECT_EQ(result_.statusB, 0);
    EXPECT_EQ(result_.statusC, 55);
    EXPECT_EQ(result_.size, 11u);
    EXPECT_EQ(log_.fileName(), "20240105.txt");
    EXPECT_EQ(Lines("20240105.txt"), (Names{kOpened, kStart}));
    ASSERT_FALSE(Received().empty());
    EXPECT_EQ(Received()[0], RegistrationDocument());

    EXPECT_EQ(::Close(nullptr, &result_), 0);
    EXPECT_EQ(result_.statusA, 0);
    EXPECT_FALSE(log_.IsOpen());
    EXPECT_EQ(Lines("20240105.txt"), (Names{kOpened, kStart, kStop}));
}

TEST_F(OpenCloseTest, OpenFailures) {
    struct Case {
        IoCall failing;
    };
    const Case cases[] = {{IoCall::kMkdir}, {IoCall::kOpen}};
    for (const Case& c : cases) {
        // A new directory for each case, so that the count of names below sees nothing of the case
        // before.
        testing::ScratchDirectory fresh;
        core_.ClearMessages();
        env_.fault = [&c](IoCall call, const std::string&) {
            return call == c.failing ? EACCES : 0;
        };
        EXPECT_EQ(::Open(nullptr, &result_), -2);
        // A failed Open reports through its return value and statusB, while statusA still becomes
        // 0.
        EXPECT_EQ(result_.statusA, 0);
        EXPECT_EQ(result_.statusB, -2);
        EXPECT_FALSE(log_.IsOpen());
        EXPECT_EQ(log_.fileName(), "");
        // The directory is made before the file is opened. When mkdir fails nothing is left
        // behind; when open fails the new directory remains, which is the one name counted.
        EXPECT_EQ(testing::ListNames(fresh.path()).size(), c.failing == IoCall::kMkdir ? 0u : 1u);
        ASSERT_FALSE(Received().empty());
        // The registration document goes to the core even when no log file could be opened.
        EXPECT_EQ(Received()[0], RegistrationDocument());
    }
}

TEST_F(OpenCloseTest, CloseWithoutAnOpenFileWritesNothing) {
    EXPECT_EQ(::Close(nullptr, &result_), 0);
    EXPECT_EQ(result_.statusA, 0);
    // 44 is the preset value: Close reports through statusA and leaves statusB as it was.
    EXPECT_EQ(result_.statusB, 44);
    EXPECT_TRUE(testing::ListNames(scratch_.path()).empty());
    EXPECT_TRUE(Received().empty());
}

TEST_F(OpenCloseTest, CloseOnALaterDayStopsInTheNewDaysFile) {
    ::Open(nullptr, &result_);
    // Drops what Open sent, so that the check for no messages at the end speaks of Close alone.
    core_.ClearMessages();
    env_.now = LocalTime(2024, 1, 7, 8, 0, 0);
    EXPECT_EQ(::Close(nullptr, &result_), 0);
    EXPECT_EQ(Lines("20240105.txt"), (Names{kOpened, kStart}));
    // Close moves to the new day's file before it writes. That file therefore gets its own opening
    // line and then the stop line, but no start line, and the file of the 5th ends without a stop
    // line.
    EXPECT_EQ(Lines("20240107.txt"),
              (Names{"TM=08:00:00;LV=25;PI=80000;TX=Opened log file 20240107.txt.",
                     "TM=08:00:00;LV=50;PI=80000;TX=Stopping Log Manager."}));
    EXPECT_FALSE(log_.IsOpen());
    EXPECT_TRUE(Received().empty());
}

TEST_F(OpenCloseTest, CloseWhenTheNewDaysFileFailsToOpen) {
    ::Open(nullptr, &result_);
    env_.now += 86400;
    // Set after the first Open has succeeded, so that it hits just the change of file inside
    // Close, one day (86400 seconds) later.
    env_.fault = [](IoCall call, const std::string&) { return call == IoCall::kOpen ? EACCES : 0; };
    EXPECT_EQ(::Close(nullptr, &result_), 0);
    EXPECT_EQ(result_.statusA, 0);
    EXPECT_FALSE(log_.IsOpen());
    // The stop line is lost rather than written to the old day's file, and Close still reports
    // success.
    EXPECT_EQ(Lines("20240105.txt"), (Names{kOpened, kStart}));
}

TEST_F(OpenCloseTest, SecondOpenStartsAfreshWithoutAStopLine) {
    ::Open(nullptr, &result_);
    EXPECT_EQ(::Open(nullptr, &result_), 0);
    EXPECT_TRUE(log_.IsOpen());
    // A second Open is not refused. It appends to the same day file, whose earlier lines stay.
    EXPECT_EQ(Lines("20240105.txt"), (Names{kOpened, kStart, kOpened, kStart}));
}

// True while this process holds a descriptor on `path`.
bool IsOpenHere(const std::string& path) {
    char target[4096];
    // Looks at descriptors 0 to 1023. For a number not in use readlink returns -1, which the
    // length test skips.
    for (int fd = 0; fd < 1024; ++fd) {
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        // readlink adds no terminating zero, so the string is built from the returned length. The
        // link holds an absolute path, so `path` must be absolute too.
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == path) return true;
    }
    return false;
}

// Through the real library: the lines reach the day file, and Unload with a
// file still open closes it without a stop line.
TEST(OpenCloseLibrary, SessionAndUnloadWithAnOpenFile) {
    // Declared first and so destroyed last, after the core and the library that use files in it.
    testing::ScratchDirectory scratch;
    std::string error;
    std::unique_ptr<host::PluginLibrary> library =
        host::PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    host::ReferenceCore core(*library);
    core.Load();
    EXPECT_EQ(core.Open(), 0);
    EXPECT_EQ(core.WriteText(0x30000, "hello;world"), 0);
    EXPECT_EQ(core.Close(), 0);
    // With no file open the write is refused with -4, and its text must not turn up in the file,
    // as the last check confirms.
    EXPECT_EQ(core.WriteText(0x30000, "after close"), -4);
    EXPECT_EQ(core.Open(), 0);
    EXPECT_EQ(core.WriteText(0x30000, "last"), 0);
    const Names names = testing::ListNames(scratch / "logs");
    // Both sessions write to the same day file.
    ASSERT_EQ(names.size(), 1u);
    const std::string path = scratch / "logs" + "/" + names[0];
    // Shows that IsOpenHere does find the file while it is open, without which the opposite check
    // after Unload would prove nothing.
    EXPECT_TRUE(IsOpenHere(path));
    EXPECT_EQ(core.Unload(), 0);
    EXPECT_FALSE(IsOpenHere(path));

    const std::string content = testing::ReadFile(path);
    // Pieces without clock times, since this session runs on the real clock. They must occur in
    // this order. The semicolon of "hello;world" is stored as a hyphen, because semicolons
    // separate the fields of a line.
    const char* expected[] = {"Opened log file",
                              "Starting Log Manager 8.2.2.108683.",
                              "LV=50;PI=30000;TX=hello-world\n",
                              "Stopping Log Manager.\n",
                              "Opened log file",
                              "Starting Log Manager",
                              "TX=last\n"};
    size_t at = 0;
    for (const char* piece : expected) {
        const size_t found = content.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in\n" << content;
        at = found;
    }
    // From the line "last" onwards there is no stop line: Unload closed the file without one.
    EXPECT_EQ(content.find("Stopping", at), std::string::npos);
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(content.find("after close"), std::string::npos);
}

}  // namespace
}  // namespace logpi
