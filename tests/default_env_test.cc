// The real environment where its calls fail below it, in the C library.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/env.h"
#include "config/settings.h"
#include "logging/day_log.h"
#include "logging/retention.h"
#include "tests/syscall_faults.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::FailNextClose;
using testing::RepeatedCloses;

// NFS and disk quotas report a write error at close; the stream is gone all the same.
TEST(DefaultEnvFaults, AFailedCloseIsReportedOnceAndTheStreamNeverClosedAgain) {
    testing::ScratchDirectory scratch;
    Env& env = Env::Default();
    // Both ways of obtaining a file run the same checks, and the streamed flag tells in a failure
    // which of the two broke.
    for (const bool append : {true, false}) {
        std::string created;
        std::unique_ptr<WritableFile> file = append
                                                 ? env.OpenAppendFile(scratch / "day.txt")
                                                 : env.CreateUniqueFile(scratch / "new.", &created);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->Append("line\n"));
        // Armed only after the line is appended, so the fault waits for the close of this stream.
        FailNextClose(EIO);
        EXPECT_FALSE(file->Close()) << append;
        EXPECT_FALSE(file->Close()) << append;
        EXPECT_FALSE(file->Append("after\n")) << append;
        // Destroying the object before the count is read means a destructor that closed the stream
        // a second time would show up in it.
        file.reset();
        EXPECT_EQ(RepeatedCloses(), 0) << append;
    }
}

TEST(DefaultEnvFaults, ASettingsSaveWhoseCloseFailsKeepsTheOldFile) {
    testing::ScratchDirectory scratch;
    Settings settings;
    settings.maximumLogAge = 30;
    SaveSettings(settings, Env::Default());
    const std::string saved = testing::ReadFile(kSettingsFileName);
    // Without this check the comparison below would also pass if the first save had written
    // nothing.
    ASSERT_NE(saved.find("<MaximumLogAge value=\"30\" />"), std::string::npos);

    settings.maximumLogAge = 31;
    FailNextClose(ENOSPC);
    SaveSettings(settings, Env::Default());
    EXPECT_EQ(RepeatedCloses(), 0);
    EXPECT_EQ(testing::ReadFile(kSettingsFileName), saved);
    // The failed save must remove its temporary file as well as spare the old one.
    EXPECT_TRUE(testing::NamesStartingWith(".", kSettingsTempPrefix).empty());
}

// The disk fills up while the settings are saved: the flush loses the bytes.
TEST(DefaultEnvFaults, ASettingsSaveOnAFullDiskKeepsTheOldFile) {
    testing::ScratchDirectory scratch;
    Settings settings;
    settings.maximumLogAge = 30;
    SaveSettings(settings, Env::Default());
    const std::string saved = testing::ReadFile(kSettingsFileName);
    ASSERT_NE(saved.find("<MaximumLogAge value=\"30\" />"), std::string::npos);

    settings.maximumLogAge = 31;
    testing::FailNextFlush(ENOSPC);
    SaveSettings(settings, Env::Default());
    EXPECT_EQ(testing::ReadFile(kSettingsFileName), saved);
    EXPECT_TRUE(testing::NamesStartingWith(".", kSettingsTempPrefix).empty());

    // Equal bytes are not the whole promise: the kept file must still load, with 30 and not the
    // lost 31.
    Settings loaded;
    LoadSettings(loaded, Env::Default());
    EXPECT_EQ(loaded.maximumLogAge, 30);
}

// A device's clock goes past 2038 within its life.
TEST(DefaultEnvClock, DayFilesAndTheAgeLimitGoByTheDateAfter2038) {
    // A fixed zone keeps the day in the file name and the hour in the line independent of the
    // machine running the test.
    const testing::ScopedTimeZone utc("UTC0");
    testing::ScratchDirectory scratch;
    // This is 61548353 seconds past 2147483647, the largest value of a signed 32-bit time.
    testing::FakeClock(2209032000);  // 2040-01-01 12:00:00 UTC
    Settings settings;
    // A limit of zero leaves the age of the files to decide what is purged, not the free space of
    // the test machine.
    settings.minimumFreeBytes = 0;
    DayLog log(Env::Default(), settings);
    ASSERT_TRUE(log.PrepareDirectory());
    // On the faked day this name is 122 days old and the next one 31, so the default age limit has
    // to fall between them for the expected listing.
    testing::WriteFile("logs/20390901.txt", "");
    testing::WriteFile("logs/20391201.txt", "");
    ASSERT_TRUE(log.OpenDayFile(log.DayFileName()));
    PurgeLogFiles(log, settings);
    log.CloseDayFile();
    testing::RealClock();
    EXPECT_EQ(testing::ListNames("logs"),
              (std::vector<std::string>{"20391201.txt", "20400101.txt"}));
    EXPECT_EQ(testing::ReadFile("logs/20400101.txt").substr(0, 12), "TM=12:00:00;");
}

bool Readable(int descriptor, int milliseconds) {
    pollfd watched{descriptor, POLLIN, 0};
    return poll(&watched, 1, milliseconds) == 1;
}

// A follower waits for writes; the plug-in's own watch must not hear its appends.
TEST(DefaultEnvWatch, OnlyAWatchOfWritesHearsAnAppendAndNeitherCallsItAChangedEntry) {
    testing::ScratchDirectory scratch;
    Env& env = Env::Default();
    testing::WriteFile(scratch / "day.txt", "one\n");
    const std::unique_ptr<DirectoryWatch> entries = env.WatchDirectory(scratch.path());
    const std::unique_ptr<DirectoryWatch> writes = env.WatchDirectoryAndWrites(scratch.path());
    ASSERT_NE(entries, nullptr);
    ASSERT_NE(writes, nullptr);

    std::unique_ptr<WritableFile> day = env.OpenAppendFile(scratch / "day.txt");
    ASSERT_TRUE(day != nullptr && day->Append("two\n") && day->Close());
    EXPECT_TRUE(Readable(writes->descriptor(), 2000));
    EXPECT_FALSE(Readable(entries->descriptor(), 0));
    EXPECT_FALSE(writes->Changed());
    EXPECT_FALSE(Readable(writes->descriptor(), 0)) << "Changed takes the news in";
    EXPECT_FALSE(entries->Changed());

    testing::WriteFile(scratch / "next.txt", "");
    EXPECT_TRUE(Readable(entries->descriptor(), 2000));
    EXPECT_TRUE(entries->Changed());
    EXPECT_TRUE(writes->Changed());
}

// What a follower tells a replaced or truncated file by.
TEST(DefaultEnvStatus, AnOpenFileKeepsItsIdentityWhenAnotherTakesItsName) {
    testing::ScratchDirectory scratch;
    Env& env = Env::Default();
    const std::string path = scratch / "day.txt";
    testing::WriteFile(path, "12345");
    const std::unique_ptr<ReadableFile> open = env.OpenReadableFile(path);
    ASSERT_NE(open, nullptr);
    FileStatus opened, named;
    ASSERT_TRUE(open->Status(&opened));
    ASSERT_TRUE(env.StatusOf(path, &named));
    EXPECT_EQ(opened.identity, named.identity);
    EXPECT_EQ(opened.size, 5u);

    testing::WriteFile(scratch / "new.txt", "1");
    ASSERT_EQ(rename((scratch / "new.txt").c_str(), path.c_str()), 0);
    FileStatus still, replaced;
    ASSERT_TRUE(open->Status(&still));
    ASSERT_TRUE(env.StatusOf(path, &replaced));
    EXPECT_EQ(still.identity, opened.identity);
    EXPECT_NE(replaced.identity, opened.identity);
    EXPECT_EQ(replaced.size, 1u);

    errno = 0;
    EXPECT_FALSE(env.StatusOf(scratch / "missing.txt", &named));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace logpi
