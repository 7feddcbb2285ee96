// The log directory below the working directory, day-file names and the
// opening, appending and switching of day files.
#include "logging/day_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/local_calendar.h"
#include "config/settings.h"
#include "plugin/plugin_state.h"
#include "tests/logging_fixture.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::IoCall;
using testing::LocalTime;
using testing::LoggingTest;

TEST_F(LoggingTest, LogDirectoryIsAlwaysBelowTheWorkingDirectory) {
    struct Case {
        const char* subdirectory;
        bool prepared;
        std::string directory;  // relative to the working directory
    };
    const Case cases[] = {
        {"logs", true, "/logs/"},
        {"/data", true, "/data/"},
        {"", true, "/"},
        {"trailing/", true, "/trailing/"},
        {"a/b", false, "/a/b"},    // missing parent: one level
                                   // only
        {"logs", true, "/logs/"},  // already there
    };
    for (const Case& c : cases) {
        state_.settings.logSubdirectory = c.subdirectory;
        EXPECT_EQ(log_.PrepareDirectory(), c.prepared) << c.subdirectory;
        EXPECT_EQ(log_.directory(), scratch_.path() + c.directory) << c.subdirectory;
    }
    EXPECT_FALSE(testing::FileExists(scratch_ / "a"));
}

TEST_F(LoggingTest, LogDirectoryThatCannotBeCreated) {
    env_.fault = [](IoCall call, const std::string&) {
        return call == IoCall::kMkdir ? EACCES : 0;
    };
    EXPECT_FALSE(log_.PrepareDirectory());
    EXPECT_FALSE(testing::FileExists(scratch_ / "logs"));
}

// The real file system, but no working directory to be had.
class NoWorkingDirectoryEnv final : public EnvWrapper {
  public:
    explicit NoWorkingDirectoryEnv(Env& real) : EnvWrapper(real) {}
    bool CurrentDirectory(std::string*) override { return false; }
    bool CreateDirectory(const std::string& path) override {
        created.push_back(path);
        return false;
    }

    std::vector<std::string> created;
};

TEST_F(LoggingTest, WithoutAWorkingDirectoryNothingIsPreparedAtTheRoot) {
    NoWorkingDirectoryEnv env(env_);
    Settings settings;
    DayLog log(env, settings);
    // "/tmp" exists: taken as it stands it would pass for a log directory.
    settings.logSubdirectory = "/tmp";
    EXPECT_FALSE(log.PrepareDirectory());
    settings.logSubdirectory = "logs";
    EXPECT_FALSE(log.PrepareDirectory());
    EXPECT_TRUE(env.created.empty());
}

TEST_F(LoggingTest, DayFileNameCountsDaysOf86400Seconds) {
    struct Case {
        int64_t daysBack;
        const char* name;
    };
    const Case cases[] = {
        {0, "20240105.txt"},
        {90, "20231007.txt"},
        {-1, "20240106.txt"},
        // Beyond a 32-bit count of seconds: still the right date, not a wrap.
        {24856, "19551217.txt"},
        {40000, "19140701.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(log_.DayFileName(c.daysBack), c.name) << c.daysBack;
}

TEST_F(LoggingTest, DayFileNameOfAFarDateIsClampedNotWrapped) {
    const int64_t far[] = {std::numeric_limits<int32_t>::max(), int64_t{1} << 50,
                           std::numeric_limits<int64_t>::max()};
    for (int64_t daysBack : far) {
        const std::string past = log_.DayFileName(daysBack);
        const std::string future = log_.DayFileName(-daysBack);
        EXPECT_TRUE(IsDayFileName(past)) << past;
        EXPECT_TRUE(IsDayFileName(future)) << future;
        EXPECT_LT(past, "19700101.txt") << daysBack;
        EXPECT_GT(future, "20380101.txt") << daysBack;
    }
    EXPECT_TRUE(IsDayFileName(log_.DayFileName(std::numeric_limits<int64_t>::min())));
}

TEST_F(LoggingTest, DayFileNameAcrossADaylightSavingChange) {
    testing::ScopedTimeZone berlin("Europe/Berlin");
    // Summer time began at 02:00 on 31 March 2024: one day of 86400 s before
    // 00:30 on 1 April is 23:30 on 30 March.
    env_.now = LocalTime(2024, 4, 1, 0, 30);
    EXPECT_EQ(log_.DayFileName(0), "20240401.txt");
    EXPECT_EQ(log_.DayFileName(1), "20240330.txt");
}

// A file that a crash or a power cut left ending mid-line keeps its bytes;
// the first new line starts on a line of its own.
TEST_F(LoggingTest, OpeningAnExistingDayFileAppends) {
    const std::string opened = "TM=12:00:00;LV=25;PI=80000;TX=Opened log file 20240105.txt.\n";
    const struct {
        std::string before;
        std::string separator;
    } cases[] = {
        {"", ""},
        {"TM=08:00:00;LV=50;PI=1;TX=earlier\n", ""},
        {"TM=08:00:00;LV=50;PI=1;TX=earlier\nTM=09:00:00;LV=50;PI=1;TX=cut", "\n"},
        {"TM=08:00:00;LV=50;PI=1;TX=earlier\n" + std::string(4096, '\0'), "\n"},
    };
    ASSERT_EQ(mkdir((scratch_ / "logs").c_str(), 0777), 0);
    for (const auto& c : cases) {
        testing::WriteFile(scratch_ / "logs/20240105.txt", c.before);
        OpenToday();
        EXPECT_EQ(Content("20240105.txt"), c.before + c.separator + opened) << c.before;
        log_.CloseDayFile();
    }
}

TEST_F(LoggingTest, OpenedLineFollowsTheThreshold) {
    state_.settings.logThreshhold = 26;
    OpenToday();
    EXPECT_EQ(Content("20240105.txt"), "");
}

TEST_F(LoggingTest, DayFileThatCannotBeOpened) {
    ASSERT_TRUE(log_.PrepareDirectory());
    env_.fault = [](IoCall call, const std::string&) { return call == IoCall::kOpen ? EACCES : 0; };
    log_.OpenDayFile("20240105.txt");
    EXPECT_FALSE(log_.IsOpen());
    EXPECT_FALSE(testing::FileExists(Path("20240105.txt")));
}

TEST_F(LoggingTest, DayChangeSwitchesFilesAtMidnightOnly) {
    env_.now = LocalTime(2024, 1, 5, 23, 59, 58);
    OpenToday();
    EXPECT_TRUE(log_.ApplyDayChange());
    EXPECT_EQ(log_.fileName(), "20240105.txt");
    env_.now = LocalTime(2024, 1, 6, 0, 0, 5);
    EXPECT_TRUE(log_.ApplyDayChange());
    EXPECT_EQ(log_.fileName(), "20240106.txt");
    EXPECT_EQ(
        Lines("20240106.txt"),
        std::vector<std::string>{"TM=00:00:05;LV=25;PI=80000;TX=Opened log file 20240106.txt."});
    EXPECT_EQ(Lines("20240105.txt").size(), 1u);
}

TEST_F(LoggingTest, FailedDayChangeLeavesNoFileOpen) {
    OpenToday();
    env_.now += 86400;
    env_.fault = [](IoCall call, const std::string&) { return call == IoCall::kOpen ? ENOSPC : 0; };
    EXPECT_FALSE(log_.ApplyDayChange());
    EXPECT_FALSE(log_.IsOpen());
    // The name is that of the open file, and none is open.
    EXPECT_EQ(log_.fileName(), "");
}

}  // namespace
}  // namespace logpi
