// Working directories set up to hurt: a FIFO, a device, links in and out, a
// directory where a file belongs, a settings file far too large. Through the
// built library, as a core meets them on a device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "host/core/reference_core.h"
#include "tests/reliability_support.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using host::PluginLibrary;
using host::ReferenceCore;

// The day file of `daysBack` days ago, in UTC.
std::string DayFile(int daysBack = 0) {
    const time_t moment = time(nullptr) - daysBack * 86400;
    std::tm utc{};
    gmtime_r(&moment, &utc);
    char name[16];
    std::strftime(name, sizeof name, "%Y%m%d.txt", &utc);
    return name;
}

struct Outcome {
    int32_t open;
    int32_t write;
    int32_t read;
    std::string found;  // every result document, joined
};

// Load, Open, one Write, a search over every day, a configuration change.
Outcome RunSession(PluginLibrary& library) {
    ReferenceCore core(library);
    Outcome outcome{};
    core.Load();
    outcome.open = core.Open();
    outcome.write = core.WriteText(0x30000, "written");
    core.ClearMessages();
    outcome.read = core.Read(0x30000, reliability::SearchRequest(0, 2147483647));
    for (const auto& message : core.messages()) outcome.found += message.text;
    core.Control("<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"30\"/></Tuka>");
    core.Close();
    core.Unload();
    return outcome;
}

class HostileDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        library_ = PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
        ASSERT_NE(library_, nullptr) << error;
        ASSERT_EQ(mkdir("logs", 0777), 0);
        // A hang is a failure here, not a stuck suite.
        alarm(60);
    }
    void TearDown() override { alarm(0); }

    testing::ScopedTimeZone zone_{"UTC0"};
    testing::ScratchDirectory scratch_;
    std::unique_ptr<PluginLibrary> library_;
};

TEST_F(HostileDirectory, AFifoOrADeviceIsNeitherOpenedNorRemoved) {
    // Far older than the age limit: a regular file there would be removed.
    const std::string old = "logs/20000101.txt";
    ASSERT_EQ(mkfifo(old.c_str(), 0666), 0);
    ASSERT_EQ(symlink("/dev/zero", ("logs/" + DayFile(1)).c_str()), 0);
    testing::WriteFile("logs/" + DayFile(2), "TM=01:00:00;LV=50;PI=30000;TX=kept\n");
    ASSERT_EQ(mkfifo("logpi.xml", 0666), 0);

    const Outcome outcome = RunSession(*library_);
    EXPECT_EQ(outcome.open, 0);
    EXPECT_EQ(outcome.write, 0);
    EXPECT_EQ(outcome.read, 0);
    EXPECT_NE(outcome.found.find(">kept<"), std::string::npos);
    EXPECT_NE(outcome.found.find(">written<"), std::string::npos);
    struct stat info;
    ASSERT_EQ(lstat(old.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    ASSERT_EQ(lstat("logpi.xml", &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "a FIFO at logpi.xml is not replaced";
}

TEST_F(HostileDirectory, AFifoAtTodaysFileFailsOpenAndWrite) {
    ASSERT_EQ(mkfifo(("logs/" + DayFile()).c_str(), 0666), 0);
    const Outcome outcome = RunSession(*library_);
    EXPECT_EQ(outcome.open, LOGPI_OPEN_FAILED);
    EXPECT_EQ(outcome.write, LOGPI_NOT_SUPPORTED);
    EXPECT_EQ(outcome.read, LOGPI_NOT_SUPPORTED);
}

TEST_F(HostileDirectory, SettingsBehindALinkStayWhereTheLinkPoints) {
    ASSERT_EQ(mkdir("persistent", 0777), 0);
    testing::WriteFile("persistent/logpi.xml",
                       "<?xml ?><Options><MaximumLogAge value=\"12\" /></Options>");
    ASSERT_EQ(symlink("persistent/logpi.xml", "logpi.xml"), 0);
    // A link planted at the name a save once used must not be written through.
    testing::WriteFile("victim", "untouched");
    ASSERT_EQ(symlink("victim", "logpi.xml.tmp"), 0);

    RunSession(*library_);
    struct stat info;
    ASSERT_EQ(lstat("logpi.xml", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    const std::string saved = testing::ReadFile("persistent/logpi.xml");
    EXPECT_NE(saved.find("<MaximumLogAge value=\"30\" />"), std::string::npos) << saved;
    EXPECT_EQ(testing::ReadFile("victim"), "untouched");
    EXPECT_TRUE(testing::NamesStartingWith("persistent", "logpi.xml.").empty());
    EXPECT_EQ(testing::NamesStartingWith(".", "logpi.xml."),
              std::vector<std::string>{"logpi.xml.tmp"});
}

TEST_F(HostileDirectory, ADirectoryAtLogpiXmlOrAHugeFileGivesTheDefaults) {
    ASSERT_EQ(mkdir("logpi.xml", 0777), 0);
    EXPECT_EQ(RunSession(*library_).open, 0);
    EXPECT_TRUE(testing::ListNames("logpi.xml").empty());
    ASSERT_EQ(rmdir("logpi.xml"), 0);

    // Two mebibytes of a valid document: not read, so the defaults hold; the
    // file is left as it is until a change is saved.
    std::string huge = "<?xml ?><Options><MaximumLogAge value=\"12\" /><!--";
    huge.append(2 * 1048576, 'x');
    huge += "--></Options>\n";
    testing::WriteFile("logpi.xml", huge);
    ReferenceCore core(*library_);
    core.Load();
    core.Open();
    ASSERT_GE(core.messages().size(), 2u);
    EXPECT_NE(core.messages()[1].text.find("MaximumLogAge=\"90\""), std::string::npos);
    EXPECT_EQ(testing::ReadFile("logpi.xml"), huge);
    core.Close();
    core.Unload();
}

TEST_F(HostileDirectory, AReadOnlyDirectoryIsSavedInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes to a read-only directory all the same";
    testing::WriteFile("logpi.xml", "<?xml ?><Options><MaximumLogAge value=\"12\" /></Options>");
    ASSERT_EQ(chmod(".", 0555), 0);
    ReferenceCore core(*library_);
    core.Load();
    core.Control("<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"30\"/></Tuka>");
    core.Unload();
    ASSERT_EQ(chmod(".", 0755), 0);
    EXPECT_NE(testing::ReadFile("logpi.xml").find("<MaximumLogAge value=\"30\" />"),
              std::string::npos);
}

}  // namespace
}  // namespace logpi
