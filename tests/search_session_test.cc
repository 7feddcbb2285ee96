// A search through the built liblogpi.so over the lines the same session wrote.
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "host/core/reference_core.h"
#include "tests/search_fixture.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using host::PluginLibrary;
using host::ReferenceCore;
using testing::Document;
using testing::Entry;

// Midnight UTC of a day-file name.
int64_t MidnightOf(const std::string& name) {
    // Zero initialisation leaves hour, minute and second at midnight. For "20240105.txt" the
    // fields become 124, 0 and 5, because tm counts years from 1900 and months from 0.
    std::tm day{};
    day.tm_year = std::stoi(name.substr(0, 4)) - 1900;
    day.tm_mon = std::stoi(name.substr(4, 2)) - 1;
    day.tm_mday = std::stoi(name.substr(6, 2));
    return static_cast<int64_t>(timegm(&day));
}

// Each line's clock time, in file order.
std::vector<int64_t> ClockOfLines(const std::string& content) {
    std::vector<int64_t> clocks;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        // The fixed columns of "TM=hh:mm:ss" are read, so every line must begin with a clock:
        // "TM=09:05:03" gives 32400 + 300 + 3 = 32703.
        clocks.push_back(std::stoi(line.substr(3, 2)) * 3600 + std::stoi(line.substr(6, 2)) * 60 +
                         std::stoi(line.substr(9, 2)));
    }
    return clocks;
}

// The session stamps most lines with the current time, which the test cannot know beforehand. It
// therefore reads the clocks back from the day file and builds the expected entry times from them.
TEST(SearchSession, ReadFindsWhatTheSessionWrote) {
    testing::ScopedTimeZone zone("UTC0");
    testing::ScratchDirectory scratch;
    std::string error;
    auto library = PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    ReferenceCore core(*library);
    const std::string everything =
        "<Tuka Type=\"0\" Start=\"0\" End=\"2147483647\"><Logs ID=\"524288\"/></Tuka>";

    ASSERT_EQ(core.Load(), 0);
    // Loaded but not yet open, the plug-in has no log to search, hence -4; the same request gets
    // the same answer after Close.
    EXPECT_EQ(core.Read(0x30000, everything), -4);
    EXPECT_EQ(core.lastResult().statusC, -4);
    ASSERT_EQ(core.Open(), 0);
    // 196608 is 0x30000, so lines written by that module later appear as DiskPI entries. Module
    // 0x1f is given no name and comes out as "invalid".
    core.Control("<Tuka><Modules><Module Name=\"DiskPI\" ID=\"196608\"/></Modules></Tuka>");
    // A line feed inside a text must not split the message into lines.
    ASSERT_EQ(core.WriteText(0x30000, "disk full\n<95%> & rising"), 0);
    ASSERT_EQ(core.WriteXml(0x1f,
                            "<Tuka><log_msg level=\"75\" Time=\"1704445503\">a;b &amp; c"
                            "</log_msg></Tuka>"),
              0);
    const std::string raw("caf\xc3\xa9 \xff\xfe bytes", 14);
    ASSERT_EQ(core.WriteText(0x60000, raw), 0);
    // Level 49 is one below the level asked for, so this line reaches the file but must not reach
    // the answer.
    ASSERT_EQ(core.WriteXml(0x30000, "<Tuka><log_msg level=\"49\">too low</log_msg></Tuka>"), 0);

    const std::vector<std::string> days = testing::ListNames("logs");
    ASSERT_EQ(days.size(), 1u);
    const int64_t midnight = MidnightOf(days[0]);
    const std::vector<int64_t> clocks = ClockOfLines(testing::ReadFile("logs/" + days[0]));
    // Two lines come from opening the log and four from the writes above. The indexes used below
    // depend on this count, so the test stops here if it differs.
    ASSERT_EQ(clocks.size(), 6u);
    // The message's Time keeps its clock but not its date: the line stands in today's file, and
    // the search reports today's midnight plus 09:05:03, not 1704445503.
    ASSERT_EQ(clocks[3], 9 * 3600 + 5 * 60 + 3);

    // Drops what loading, opening and configuring sent, so that index 0 is the first search
    // document.
    core.ClearMessages();
    const std::string request = "<Tuka Type=\"0\" Start=\"" + std::to_string(midnight) +
                                "\" End=\"" + std::to_string(midnight + 86399) +
                                "\"><Logs ID=\"524288\" Level=\"50\"/></Tuka>";
    EXPECT_EQ(core.Read(0x30000, request), 0);
    EXPECT_EQ(core.lastResult().statusC, 0);
    const auto& sent = core.messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(
        sent[0].text,
        Document(Entry("LogPI", 50, midnight + clocks[1], "Starting Log Manager 8.2.2.108683.") +
                 Entry("DiskPI", 50, midnight + clocks[2], "disk full &lt;95%&gt; &amp; rising") +
                 Entry("invalid", 75, midnight + clocks[3], "a-b &amp; c") +
                 Entry("StreamPI", 50, midnight + clocks[4], raw)));
    EXPECT_EQ(sent[1].text, Document());
    for (const auto& message : sent) {
        EXPECT_EQ(message.record.length, message.text.size());
        EXPECT_EQ(message.record.sourceId, 0x80000u);
        EXPECT_EQ(message.record.destinationId, 0x30000u);
        EXPECT_EQ(message.record.messageClass, 0x40u);
        EXPECT_EQ(message.record.typeFlags, 0x4000010u);
    }

    ASSERT_EQ(core.Close(), 0);
    EXPECT_EQ(core.Read(0x30000, everything), -4);
    EXPECT_EQ(core.Unload(), 0);
}

}  // namespace
}  // namespace logpi
