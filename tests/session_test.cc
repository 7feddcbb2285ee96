// A whole session as a core drives it, through the built liblogpi.so: the day
// file, the settings file and every message, byte for byte.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "host/core/reference_core.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using host::PluginLibrary;
using host::ReferenceCore;

// One test loads the plug-in library, opens it, writes text and XML, changes a setting, closes and
// unloads, and compares what is left behind with texts built by the helpers here. The messages are
// the registration, the configuration after opening and the configuration after the change. Lines
// stamped with the current time cannot be predicted, so only the form of their clock is checked
// and the rest is compared exactly. The zone and the scratch directory are set up before the
// library is opened, because day-file names, clocks and relative paths depend on them.
constexpr const char* kRegistration =
    "<?xml ?><Tuka Delta=\"0\"><Modules><Module Name=\"LogPI\" ID=\"524288\" "
    "Version=\"8.2.2.108683\" /></Modules></Tuka>";

// The byte count is passed as text because the message carries it with six decimals, the same form
// as in the settings file.
std::string Configuration(int maximumLogAge, const char* minimumFreeBytes) {
    return "<?xml ?><Tuka Delta=\"0\"><Logs ID=\"524288\" MaximumLogAge=\"" +
           std::to_string(maximumLogAge) + "\" MinimumFreeBytes=\"" + minimumFreeBytes +
           "\"><Level Name=\"Verbose\" Value=\"25\" /><Level Name=\"Warning\" Value=\"50\" />"
           "<Level Name=\"Error\" Value=\"75\" /><Level Name=\"Critical\" Value=\"100\" />"
           "</Logs></Tuka>";
}

// Only the age varies, so comparing the whole file also proves that a change of age leaves the
// other five values alone.
std::string SettingsFile(int maximumLogAge) {
    return "<?xml ?>\n<Options>\n    <LogSubdirectory value=\"logs\" />\n"
           "    <MaximumLogAge value=\"" +
           std::to_string(maximumLogAge) +
           "\" />\n    <LogThreshhold value=\"1\" />\n    <DefaultLevel value=\"50\" />\n"
           "    <MaxSearchResultSize value=\"4096\" />\n"
           "    <MinimumFreeBytes value=\"104857600.000000\" />\n</Options>\n";
}

// Uses local time, so it must run while the test's zone is in force to agree with the name the
// plug-in chooses.
std::string TodaysFileName() {
    const time_t now = time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    char name[32];
    strftime(name, sizeof name, "%Y%m%d.txt", &local);
    return name;
}

// A line feed at the very end adds no empty last element, so the count equals the number of stored
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "TM=hh:mm:ss" of a line stamped with the time of the call.
bool HasClock(const std::string& line) {
    // The length test comes first: the checks below index up to position 10.
    if (line.size() < 11 || line.compare(0, 3, "TM=") != 0) return false;
    for (int i : {3, 4, 6, 7, 9, 10}) {
        if (line[i] < '0' || line[i] > '9') return false;
    }
    return line[5] == ':' && line[8] == ':';
}

TEST(Session, LoadOpenWriteConfigureCloseUnload) {
    testing::ScopedTimeZone zone("UTC0");
    testing::ScratchDirectory scratch;
    std::string error;
    auto library = PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    ReferenceCore core(*library);

    ASSERT_EQ(core.Load(), 0);
    EXPECT_EQ(core.descriptor().status, 0);
    // The scratch directory starts without a settings file, so Load has to write the defaults,
    // with an age of 90.
    EXPECT_EQ(testing::ReadFile("logpi.xml"), SettingsFile(90));

    ASSERT_EQ(core.Open(), 0);
    EXPECT_EQ(core.lastResult().statusB, 0);
    // Taken right after Open, so that the name belongs to the same day as the file just created.
    const std::string day = TodaysFileName();

    EXPECT_EQ(core.WriteText(0x30000, "disk full"), 0);
    EXPECT_EQ(core.lastResult().statusC, 0);
    EXPECT_EQ(core.lastResult().count, 0u);
    // 2024-01-05 09:05:03 UTC, stored with its own clock in today's file.
    EXPECT_EQ(core.WriteXml(0x1f,
                            "<Tuka><log_msg level=\"75\" Time=\"1704445503\">a;b &amp; c"
                            "</log_msg><log_msg>second</log_msg></Tuka>"),
              0);
    // The explicit length of 14 covers a valid two-byte character and two bytes that are not
    // UTF-8; all of them must reach the file unchanged.
    const std::string raw("caf\xc3\xa9 \xff\xfe bytes", 14);
    EXPECT_EQ(core.WriteText(0x60000, raw), 0);

    // The request carries the age alone. The new value must be on disk as soon as Control returns,
    // and a fresh configuration message must follow.
    EXPECT_EQ(core.Control("<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"30\"/></Tuka>"),
              0);
    EXPECT_EQ(core.lastResult().statusB, 0);
    EXPECT_EQ(testing::ReadFile("logpi.xml"), SettingsFile(30));

    EXPECT_EQ(core.Close(), 0);
    EXPECT_EQ(core.Unload(), 0);

    const auto& messages = core.messages();
    // The indexes below need exactly three messages; writing log lines sends none.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text, kRegistration);
    EXPECT_EQ(messages[1].text, Configuration(90, "104857600.000000"));
    EXPECT_EQ(messages[2].text, Configuration(30, "104857600.000000"));
    // These announcements go to destination 0 with class 0x100, and each one must have been
    // answered with status 0.
    for (const auto& message : messages) {
        EXPECT_EQ(message.record.size, sizeof(CoreMessage));
        EXPECT_EQ(message.record.version, 1u);
        EXPECT_EQ(message.record.length, message.text.size());
        EXPECT_EQ(message.record.sourceId, 0x80000u);
        EXPECT_EQ(message.record.destinationId, 0u);
        EXPECT_EQ(message.record.messageClass, 0x100u);
        EXPECT_EQ(message.record.typeFlags, 0x1000010u);
        EXPECT_EQ(message.reply.size, 12u);
        EXPECT_EQ(message.reply.version, 1u);
        EXPECT_EQ(message.reply.status, 0);
    }

    ASSERT_EQ(testing::ListNames("logs"), std::vector<std::string>{day});
    const auto lines = Lines(testing::ReadFile("logs/" + day));
    // Entries beginning with a semicolon lack the clock, which is the time of the call. The "a-b"
    // line is given in full because its message supplied the time. "second" has neither level nor
    // time, so it gets the default level 50 and the current clock. Module numbers are hexadecimal
    // without a prefix.
    const std::vector<std::string> expected = {
        ";LV=25;PI=80000;TX=Opened log file " + day + ".",
        ";LV=50;PI=80000;TX=Starting Log Manager 8.2.2.108683.",
        ";LV=50;PI=30000;TX=disk full",
        "TM=09:05:03;LV=75;PI=1f;TX=a-b & c",
        ";LV=50;PI=1f;TX=second",
        ";LV=50;PI=60000;TX=" + raw,
        ";LV=50;PI=80000;TX=Stopping Log Manager.",
    };
    // Stops on a different count, since the loop uses the same index for both lists.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (expected[i].compare(0, 3, "TM=") == 0) {
            EXPECT_EQ(lines[i], expected[i]);
        } else {
            EXPECT_TRUE(HasClock(lines[i])) << lines[i];
            // The clock "TM=hh:mm:ss" takes 11 characters, so the comparison starts at the first
            // semicolon.
            EXPECT_EQ(lines[i].substr(11), expected[i]);
        }
    }
}

}  // namespace
}  // namespace logpi
