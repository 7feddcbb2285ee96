// The examples of docs/integration.md are what the plug-in takes and gives:
// each block marked <!-- example: NAME --> is run through the entry points on
// a fixed clock, in order, and compared byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/core/core_recorder.h"
#include "host/core/reference_core.h"
#include "plugin/plugin_state.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

// NAME -> the lines of the fenced block after its marker, each ending in "\n".
std::map<std::string, std::string> Examples(const std::string& guide) {
    std::map<std::string, std::string> examples;
    const std::string marker = "<!-- example: ";
    // The search resumes at the closing fence of the block just taken, so a marker quoted inside a
    // block is not taken for an example. Once no marker is left, find returns npos and the loop
    // ends.
    for (size_t at = guide.find(marker); at != std::string::npos; at = guide.find(marker, at)) {
        const size_t nameEnd = guide.find(" -->", at);
        const std::string name = guide.substr(at + marker.size(), nameEnd - at - marker.size());
        const size_t open = guide.find("```", nameEnd);
        // The body starts after the fence's own line, so a language name behind the three
        // backticks is left out.
        const size_t body = guide.find('\n', open) + 1;
        // The search starts one character early, at the line feed that ends the opening fence
        // line. An empty block then has its close at body - 1 and yields an empty string. For a
        // body of "ab" the close lies two past body, and the three characters "ab\n" are kept.
        const size_t close = guide.find("\n```", body - 1);
        examples[name] = close > body ? guide.substr(body, close + 1 - body) : std::string();
        at = close;
    }
    return examples;
}

// Recorded messages carry no final line feed while examples do, so one is added after each text
// before the two are compared.
std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += text + "\n";
    return joined;
}

// The text of a one-line example, without its line feed.
std::string OneLine(const std::string& example) {
    return example.empty() ? example : example.substr(0, example.size() - 1);
}

class IntegrationGuide : public ::testing::Test {
  protected:
    IntegrationGuide() : examples_(Examples(testing::ReadFile(LOGPI_INTEGRATION_GUIDE))) {}

    // Reports an unknown name as a failure and goes on with an empty text. The static string gives
    // the returned reference something to point at after the call.
    const std::string& Example(const std::string& name) {
        static const std::string none;
        auto found = examples_.find(name);
        EXPECT_NE(found, examples_.end()) << "no example '" << name << "' in the guide";
        return found != examples_.end() ? found->second : none;
    }

    // Write and Read report through statusC, Control through statusB. Each call starts from a
    // fresh result, so a status from an earlier call cannot pass for this one's.
    int32_t Write(uint32_t sender, uint32_t type, const std::string& text) {
        LogRequest request = host::ReferenceCore::MakeLogRequest(false, sender, type, text);
        CallResult result = host::ReferenceCore::FreshResult();
        testing::CallWrite(state_, &request, &result);
        return result.statusC;
    }
    int32_t Read(uint32_t sender, const std::string& text) {
        LogRequest request =
            host::ReferenceCore::MakeLogRequest(true, sender, LOGPI_TYPE_XML, text);
        CallResult result = host::ReferenceCore::FreshResult();
        testing::CallRead(state_, &request, &result);
        return result.statusC;
    }
    int32_t Control(const std::string& text) {
        ControlRequest request = host::ReferenceCore::MakeControlRequest(text);
        CallResult result = host::ReferenceCore::FreshResult();
        testing::CallControl(state_, &request, &result);
        return result.statusB;
    }

    std::map<std::string, std::string> examples_;
    testing::ScopedTimeZone zone_{"UTC0"};
    testing::ScratchDirectory scratch_;
    testing::TestEnv env_;  // 2024-01-05 12:00:00 UTC
    host::CoreRecorder core_;
    // Declared last because it is built on env_. It is also destroyed first, while the clock and
    // the recorder still exist.
    PluginState state_{env_, &host::CoreRecorder::Callback};
};

// The steps form one session on shared state, clock and files: a step moved or left out changes
// what the later examples are compared with.
TEST_F(IntegrationGuide, EveryDocumentShownIsWhatThePlugInTakesAndGives) {
    // Load without a settings file writes the defaults.
    LoadSettings(state_.settings, env_);
    EXPECT_EQ(testing::ReadFile(scratch_ / "logpi.xml"), Example("settings-file"));

    CallResult result = host::ReferenceCore::FreshResult();
    testing::CallOpen(state_, &result);
    ASSERT_EQ(result.statusB, LOGPI_OK);
    ASSERT_EQ(core_.texts().size(), 2u);
    EXPECT_EQ(core_.texts()[0] + "\n", Example("registration"));
    EXPECT_EQ(core_.texts()[1] + "\n", Example("configuration"));

    EXPECT_EQ(Control(OneLine(Example("module-list"))), LOGPI_OK);
    EXPECT_EQ(Write(0x30000, LOGPI_TYPE_XML, OneLine(Example("log-msg"))), LOGPI_OK);
    // One minute between the two writes, so their lines carry 12:00:00 and 12:01:00.
    env_.now += 60;
    EXPECT_EQ(Write(0x30000, LOGPI_TYPE_TEXT, OneLine(Example("plain-text"))), LOGPI_OK);

    // Drops what Open and the earlier calls sent, so that the joined texts hold the search's
    // answer alone.
    core_.ClearMessages();
    EXPECT_EQ(Read(0x40000, OneLine(Example("search-request"))), LOGPI_OK);
    EXPECT_EQ(Joined(core_.texts()), Example("search-results"));
    // Results go to the module that asked, 0x40000, not to the one that wrote the lines.
    for (const auto& message : core_.messages()) EXPECT_EQ(message.record.destinationId, 0x40000u);

    core_.ClearMessages();
    EXPECT_EQ(Control(OneLine(Example("configuration-change"))), LOGPI_OK);
    EXPECT_EQ(Joined(core_.texts()), Example("configuration-answer"));
    EXPECT_EQ(testing::ReadFile(scratch_ / "logpi.xml"), Example("settings-file-changed"));

    // Close runs at 12:02:00, and the day file is read after it, in its final state.
    env_.now += 60;
    result = host::ReferenceCore::FreshResult();
    testing::CallClose(state_, &result);
    EXPECT_EQ(testing::ReadFile(scratch_ / "logs/20240105.txt"), Example("day-file"));
}

}  // namespace
}  // namespace logpi
