// Retention: the age pass, the free-space pass, and what neither may touch.
#include "logging/retention.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "plugin/plugin_state.h"
#include "tests/logging_fixture.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::IoCall;
using testing::ListNames;
using Names = std::vector<std::string>;

// Today (the open file) is 20240105.txt; the clock stands at noon.
class RetentionTest : public testing::LoggingTest {
  protected:
    // The threshold is lowered before the day file opens, so that the LV=25 lines the age pass
    // writes can be compared in the file.
    void SetUp() override {
        state_.settings.logThreshhold = 0;
        OpenToday();
    }

    void Make(const Names& names) {
        for (const std::string& name : names) testing::WriteFile(Path(name), "x\n");
    }
    Names Remaining() { return ListNames(scratch_ / "logs"); }
    // The lines after the "Opened log file" line.
    Names Written() {
        // Relies on SetUp having opened the day file: erasing the first element of an empty list
        // would be undefined.
        Names lines = Lines("20240105.txt");
        lines.erase(lines.begin());
        return lines;
    }
};

// Ninety days before 5 January 2024 is 7 October 2023. The comparison is strict, so the file of
// the cutoff day stays, and so does one dated after today. Upper-case ".TXT" also counts as a day
// file and sorts first, as 'T' is the smaller byte.
TEST_F(RetentionTest, AgePassRemovesWhatSortsBeforeTheCutoff) {
    Make({"20231006.txt", "20231006.TXT", "20231007.txt", "20240104.txt", "20240110.txt"});
    PurgeLogFiles(log_, state_.settings);  // MaximumLogAge 90: the cutoff is 20231007.txt
    EXPECT_EQ(Remaining(), (Names{"20231007.txt", "20240104.txt", "20240105.txt", "20240110.txt"}));
    // Oldest first, names of one date in byte order.
    EXPECT_EQ(Written(), (Names{"TM=12:00:00;LV=25;PI=80000;TX=Purging log file 20231006.TXT.",
                                "TM=12:00:00;LV=25;PI=80000;TX=Purging log file 20231006.txt."}));
}

TEST_F(RetentionTest, AgeLimits) {
    struct Case {
        int32_t maximumLogAge;
        Names remaining;
    };
    const Names all = {"19700101.txt", "20240104.txt", "20240106.txt", "20240111.txt"};
    // Age 0 puts the cutoff at today, so 20240104 goes. Age -5 moves it to 20240110, so 20240106
    // goes too while 20240111 stays. The two extremes check that the date arithmetic does not
    // wrap: the smallest value removes all but the open file, the largest removes nothing.
    const Case cases[] = {
        {0, {"20240105.txt", "20240106.txt", "20240111.txt"}},
        // A cutoff after today: today's open file stays all the same.
        {-5, {"20240105.txt", "20240111.txt"}},
        {std::numeric_limits<int32_t>::min(), {"20240105.txt"}},
        {std::numeric_limits<int32_t>::max(),
         {"19700101.txt", "20240104.txt", "20240105.txt", "20240106.txt", "20240111.txt"}},
    };
    for (const Case& c : cases) {
        // Each round starts from the full set again, because the previous one may have removed
        // files.
        Make(all);
        state_.settings.maximumLogAge = c.maximumLogAge;
        PurgeLogFiles(log_, state_.settings);
        EXPECT_EQ(Remaining(), c.remaining) << c.maximumLogAge;
    }
    EXPECT_TRUE(log_.IsOpen());
}

TEST_F(RetentionTest, EntriesThatAreNotDayFilesAreNeverTouched) {
    // Near misses of the eight-digit name: seven digits, nine digits, a letter among the digits, a
    // shortened extension and an added suffix.
    const Names others = {".hidden",     "logpi.xml",     "notes.txt",    "20240101.txt.old",
                          "2023100.txt", "120231006.txt", "2023100a.txt", "20231006.tx"};
    Make(others);
    ASSERT_EQ(mkdir(Path("20231001.txt").c_str(), 0777), 0);
    testing::WriteFile(scratch_ / "target", "keep");
    ASSERT_EQ(symlink((scratch_ / "target").c_str(), Path("20231002.txt").c_str()), 0);
    // The lowest age and zero free space push both passes to remove everything they are allowed
    // to.
    state_.settings.maximumLogAge = std::numeric_limits<int32_t>::min();
    env_.freeSpace = 0;
    PurgeLogFiles(log_, state_.settings);
    // The link 20231002.txt is missing from this list because the link itself is removed, while
    // its target keeps its content.
    Names expected = others;
    expected.push_back("20231001.txt");  // a directory is not unlinked
    expected.push_back("20240105.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Remaining(), expected);
    EXPECT_EQ(testing::ReadFile(scratch_ / "target"), "keep");
}

TEST_F(RetentionTest, WorkingDirectoryAsLogDirectoryKeepsTheSettingsFile) {
    testing::WriteFile(scratch_ / "logpi.xml", "<Settings/>");
    state_.settings.logSubdirectory = "";
    // The day file is closed and opened again so that it follows the changed directory setting.
    log_.CloseDayFile();
    OpenToday();
    state_.settings.maximumLogAge = -1;
    env_.freeSpace = 0;
    PurgeLogFiles(log_, state_.settings);
    EXPECT_TRUE(testing::FileExists(scratch_ / "logpi.xml"));
}

TEST_F(RetentionTest, FreeSpacePassRemovesOldestFirstUntilThereIsEnough) {
    // The files are created out of order, so the expected order must come from their names. All
    // are newer than the 90-day cutoff, which leaves them to the free-space pass.
    Make({"20231215.txt", "20231101.txt", "20231201.txt", "20240104.txt"});
    state_.settings.minimumFreeBytes = 1000;
    env_.freeSpace = 300;
    // Each removal frees 400 bytes: 300 becomes 700 after the first file and 1100 after the
    // second, which passes the minimum of 1000 and ends the pass.
    env_.onRemove = [this](const std::string&) { *env_.freeSpace += 400; };
    PurgeLogFiles(log_, state_.settings);
    EXPECT_EQ(Remaining(), (Names{"20231215.txt", "20240104.txt", "20240105.txt"}));
    EXPECT_EQ(Written(), (Names{"TM=12:00:00;LV=50;PI=80000;TX=Purging log file 20231101.txt.",
                                "TM=12:00:00;LV=50;PI=80000;TX=Purging log file 20231201.txt."}));
}

TEST_F(RetentionTest, FreeSpacePassNeverRemovesTheOpenFile) {
    Make({"20231215.txt", "20240104.txt"});
    // No removal hook is set, so the free space stays at 0 and the pass runs until only the open
    // file is left.
    env_.freeSpace = 0;
    PurgeLogFiles(log_, state_.settings);
    EXPECT_EQ(Remaining(), Names{"20240105.txt"});
    EXPECT_EQ(Written().size(), 2u);
    PurgeLogFiles(log_, state_.settings);  // nothing more to remove
    EXPECT_EQ(Written().size(), 2u);
}

TEST_F(RetentionTest, EnoughFreeSpaceRemovesNothing) {
    Make({"20231215.txt"});
    state_.settings.minimumFreeBytes = 1000;
    // Exactly the minimum counts as enough.
    env_.freeSpace = 1000;
    PurgeLogFiles(log_, state_.settings);
    EXPECT_EQ(Remaining(), (Names{"20231215.txt", "20240105.txt"}));
    EXPECT_TRUE(Written().empty());
}

TEST_F(RetentionTest, FreeSpaceIsAskedOfTheDirectoryWithoutItsSlash) {
    Names asked;
    // Records the path of each free-space query and makes the query fail. A failed query removes
    // nothing, even though the reported space would be 0.
    env_.fault = [&asked](IoCall call, const std::string& path) {
        if (call == IoCall::kFreeSpace) asked.push_back(path);
        return call == IoCall::kFreeSpace ? EIO : 0;
    };
    Make({"20231215.txt"});
    env_.freeSpace = 0;
    PurgeLogFiles(log_, state_.settings);
    EXPECT_EQ(asked, Names{scratch_ / "logs"});
    EXPECT_EQ(Remaining(), (Names{"20231215.txt", "20240105.txt"}));
}

TEST_F(RetentionTest, UnlistableDirectoryWritesTheFailureLineAndStops) {
    // This file is older than the cutoff, so it survives only because the listing fails.
    Make({"20231006.txt"});
    int freeSpaceQueries = 0;
    env_.fault = [&freeSpaceQueries](IoCall call, const std::string&) {
        if (call == IoCall::kFreeSpace) ++freeSpaceQueries;
        return call == IoCall::kList ? EACCES : 0;
    };
    env_.freeSpace = 0;
    PurgeLogFiles(log_, state_.settings);
    // The second call shows that the failure line is written each time, not just once.
    PurgeLogFiles(log_, state_.settings);
    EXPECT_EQ(
        Written(),
        (Names{"TM=12:00:00;LV=50;PI=80000;TX=Failed to open directory to purge old log files.",
               "TM=12:00:00;LV=50;PI=80000;TX=Failed to open directory to purge old log files."}));
    // A failed listing ends the purge before free space is even queried.
    EXPECT_EQ(freeSpaceQueries, 0);
    EXPECT_EQ(Remaining(), (Names{"20231006.txt", "20240105.txt"}));
}

}  // namespace
}  // namespace logpi
