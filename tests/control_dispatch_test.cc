// Control messages: configuration changes, the broadcast, module lists.
#include "plugin/control_dispatch.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration_exchange.h"
#include "host/core/reference_core.h"
#include "plugin/plugin_state.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::FileExists;
using testing::IoCall;
using testing::ReadFile;
using testing::WriteFile;

// The broadcast for untouched settings. The library test below derives its expected text by
// replacing the first "90" in quotes and the first 104857600.000000, so these must stay the first
// occurrences.
const std::string kDefaultConfiguration =
    "<?xml ?><Tuka Delta=\"0\"><Logs ID=\"524288\" MaximumLogAge=\"90\" "
    "MinimumFreeBytes=\"104857600.000000\"><Level Name=\"Verbose\" Value=\"25\" />"
    "<Level Name=\"Warning\" Value=\"50\" /><Level Name=\"Error\" Value=\"75\" />"
    "<Level Name=\"Critical\" Value=\"100\" /></Logs></Tuka>";
const char kBroadcastFailed[] = "LogPI: Failed to broadcast configuration to core.";

// Builds a configuration message this plug-in accepts. The attributes are pasted straight after
// the ID and so need a leading space, as in Message(" MaximumLogAge=\"30\""); rest lands behind
// the Logs element as its sibling.
std::string Message(const std::string& logsAttributes, const std::string& rest = "") {
    return "<Tuka Delta=\"1\"><Logs ID=\"524288\"" + logsAttributes + "/>" + rest + "</Tuka>";
}

// Keeps each wxWidgets log record as level and plain text. Overriding DoLogRecord catches the
// record before wxLog adds a timestamp or prefix, so tests can compare the bare message.
class CapturedLog : public wxLog {
  public:
    std::vector<std::pair<wxLogLevel, std::string>> records;

  protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
        records.emplace_back(level, std::string(text.utf8_str()));
    }
};

// Calls the exported IOCTL inside the test process, on a PluginState the test owns and can
// inspect. The environment counts saves, the recorder stands in for the core and keeps its
// messages, and the captured log shows what was reported.
class ControlDispatch : public ::testing::Test {
  protected:
    ControlDispatch() {
        // The name the directory gives the plug-in itself as each message arrives.
        core_.onMessage = [this](const host::RecordedMessage&) {
            ownNames_.push_back(state_.settings.moduleDirectory.NameFor(524288));
        };
        // Counts a save at the rename onto the settings file's name. Returning 0 injects no error,
        // so the rename goes ahead.
        env_.fault = [this](IoCall call, const std::string& path) {
            if (call == IoCall::kRename && path == kSettingsFileName) ++saves_;
            return 0;
        };
        previousLog_ = wxLog::SetActiveTarget(&log_);
    }
    // The old target must be back before log_ is destroyed, or wxLog would keep a dangling
    // pointer.
    ~ControlDispatch() override { wxLog::SetActiveTarget(previousLog_); }

    // Passes the size of the string, so a zero byte inside the text reaches the plug-in along with
    // what follows it.
    int32_t Control(const std::string& text, uint32_t kind = LOGPI_CONTROL_XML) {
        return ControlRaw(text.data(), static_cast<uint32_t>(text.size()), kind);
    }
    // Sends one control request and checks the result record on every call. The fields start at 77
    // to show which ones IOCTL writes: statusB must repeat the return value and statusC become 0,
    // while statusA and count must still hold 77.
    int32_t ControlRaw(const char* text, uint32_t length, uint32_t kind = LOGPI_CONTROL_XML) {
        ControlRequest request{};
        request.kind = kind;
        request.length = length;
        request.text = text;
        result_ = {24, 1, 77, 77, 77, 77};
        const int32_t status = ::IOCTL(&request, &result_);
        EXPECT_EQ(result_.statusB, status);
        EXPECT_EQ(result_.statusC, 0);
        EXPECT_EQ(result_.statusA, 77);
        EXPECT_EQ(result_.count, 77u);
        return status;
    }

    // Declaration order matters: the scratch directory is made first and removed last, and state_
    // needs env_ to exist before it, as current_ needs state_.
    testing::ScratchDirectory scratch_;
    testing::TestEnv env_;
    host::CoreRecorder core_;
    std::vector<std::string> ownNames_;
    PluginState state_{env_, &host::CoreRecorder::Callback};
    testing::ScopedCurrentState current_{state_};
    CapturedLog log_;
    wxLog* previousLog_ = nullptr;
    CallResult result_{};
    int saves_ = 0;
};

TEST_F(ControlDispatch, ConfigurationDocumentByteForByte) {
    EXPECT_EQ(ConfigurationDocument(Settings{}), kDefaultConfiguration);
}

TEST_F(ControlDispatch, OtherKindsReadNothing) {
    // Not a readable address: a read through it would crash.
    const char* bogus = reinterpret_cast<const char*>(uintptr_t{16});
    for (uint32_t kind : {0u, 1u, 3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ControlRaw(bogus, 100, kind), 0) << kind;
    }
    EXPECT_TRUE(core_.messages().empty());
}

// A null text with length 10 fails, while null with length 0 and an empty string both succeed.
// None of them may send a message or write a file.
TEST_F(ControlDispatch, MissingTextIsAnErrorOnlyWhenItHasALength) {
    EXPECT_EQ(ControlRaw(nullptr, 10), LOGPI_CONTROL_FAILED);
    EXPECT_EQ(ControlRaw(nullptr, 0), 0);
    EXPECT_EQ(Control(""), 0);
    EXPECT_TRUE(core_.messages().empty());
    EXPECT_FALSE(FileExists(kSettingsFileName));
}

// Each row gives a message, whether it is accepted, and the age, byte limit and number of saves
// expected afterwards. Every value taken over is saved by itself, so two values make two saves. An
// unreadable age keeps 90 without stopping the byte limit beside it, where 5000.9 is cut to 5000
// and 2e2 is read as 200.
TEST_F(ControlDispatch, AppliesConfigurationMessagesForThisPlugin) {
    const struct {
        const char* what;
        std::string text;
        bool accepted;
        int32_t age;
        uint64_t bytes;
        int saves;
    } cases[] = {
        {"Delta 0", "<Tuka Delta=\"0\"><Logs ID=\"524288\" MaximumLogAge=\"5\"/></Tuka>", false, 90,
         104857600, 0},
        {"no Delta", "<Tuka><Logs ID=\"524288\" MaximumLogAge=\"5\"/></Tuka>", false, 90, 104857600,
         0},
        {"hex ID", "<Tuka Delta=\"1\"><Logs ID=\"0x80000\" MaximumLogAge=\"5\"/></Tuka>", false, 90,
         104857600, 0},
        {"other root", "<Tak Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"5\"/></Tak>", false,
         90, 104857600, 0},
        {"not well-formed", "<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"5\"/>", false,
         90, 104857600, 0},
        {"only the first Logs",
         "<Tuka Delta=\"1\"><Logs ID=\"1\"/><Logs ID=\"524288\" MaximumLogAge=\"5\"/></Tuka>",
         false, 90, 104857600, 0},
        {"no values", Message(""), true, 90, 104857600, 0},
        {"both values", Message(" MaximumLogAge=\"30\" MinimumFreeBytes=\"2e2\""), true, 30, 200,
         2},
        {"bad age", Message(" MaximumLogAge=\"abc\" MinimumFreeBytes=\"5000.9\""), true, 90, 5000,
         1},
        {"negative age", Message(" MaximumLogAge=\"-3\""), true, -3, 104857600, 1},
        {"first Logs counts",
         Message(" MaximumLogAge=\"5\"", "<Logs ID=\"524288\" MaximumLogAge=\"6\"/>"), true, 5,
         104857600, 1},
    };
    for (const auto& c : cases) {
        // Settings, messages, save count and file all go back to the start, so no row depends on
        // the one before it.
        state_.settings = Settings{};
        core_.ClearMessages();
        saves_ = 0;
        std::remove(kSettingsFileName);
        // A message that is not accepted still returns 0; only its missing effects tell it apart.
        EXPECT_EQ(Control(c.text), 0) << c.what;
        EXPECT_EQ(state_.settings.maximumLogAge, c.age) << c.what;
        EXPECT_EQ(state_.settings.minimumFreeBytes, c.bytes) << c.what;
        EXPECT_EQ(saves_, c.saves) << c.what;
        EXPECT_EQ(FileExists(kSettingsFileName), c.saves > 0) << c.what;
        if (c.saves > 0) {
            EXPECT_EQ(ReadFile(kSettingsFileName), SettingsDocument(state_.settings)) << c.what;
        }
        // Fatal on a mismatch, since the lines below index the first message. An accepted message
        // is answered by one broadcast even if it changes no value, as the "no values" row shows
        // with 0 saves.
        ASSERT_EQ(core_.messages().size(), c.accepted ? 1u : 0u) << c.what;
        if (!c.accepted) continue;
        const host::RecordedMessage& d = core_.messages()[0];
        EXPECT_EQ(d.text, ConfigurationDocument(state_.settings)) << c.what;
        EXPECT_EQ(d.record.length, d.text.size());
        EXPECT_EQ(d.record.sourceId, 0x80000u);
        EXPECT_EQ(d.record.destinationId, 0u);
        EXPECT_EQ(d.record.messageClass, 0x100u);
        EXPECT_EQ(d.record.typeFlags, 0x1000010u);
    }
    EXPECT_TRUE(log_.records.empty());
}

// The message changes settings and also renames the plug-in. The name noted while the broadcast
// arrived is still LogPI, yet the broadcast carries the new age and byte limit, so values are
// applied first, then broadcast, and the module list is taken in last.
TEST_F(ControlDispatch, BroadcastsBeforeTakingInTheModules) {
    EXPECT_EQ(Control(Message(" MaximumLogAge=\"30\" MinimumFreeBytes=\"2e2\"",
                              "<Modules><Module Name=\"Renamed\" ID=\"524288\"/></Modules>")),
              0);
    ASSERT_EQ(core_.messages().size(), 1u);
    EXPECT_EQ(ownNames_.back(), "LogPI");
    EXPECT_NE(core_.messages()[0].text.find("MaximumLogAge=\"30\" MinimumFreeBytes=\"200.000000\""),
              std::string::npos);
    EXPECT_EQ(state_.settings.moduleDirectory.NameFor(524288), "Renamed");
}

// The core throws during the broadcast, which falls between the save and the module list. So the
// age of 30 is in memory and on disk, while module 7 was never added and its lookup gives the name
// for an unknown ID, "invalid".
TEST_F(ControlDispatch, ExceptionIsReportedAndTheSavedChangeStays) {
    core_.judge = [](const host::RecordedMessage&) -> host::CoreVerdict {
        throw std::runtime_error("core failed");
    };
    EXPECT_EQ(Control(Message(" MaximumLogAge=\"30\"",
                              "<Modules><Module Name=\"Late\" ID=\"7\"/></Modules>")),
              LOGPI_CONTROL_FAILED);
    EXPECT_EQ(state_.settings.maximumLogAge, 30);
    EXPECT_EQ(ReadFile(kSettingsFileName), SettingsDocument(state_.settings));
    EXPECT_EQ(state_.settings.moduleDirectory.NameFor(7), "invalid");
}

// Junk behind the document is harmless when the length stops short of it, giving 30, or when a
// zero byte precedes it, giving 31. In the third message the junk lies within the text, so the
// document is refused and 31 stays.
TEST_F(ControlDispatch, ReadsTheTextByLengthAndUpToAZeroByte) {
    const std::string message = Message(" MaximumLogAge=\"30\"");
    const std::string trailing = message + "<junk";
    EXPECT_EQ(ControlRaw(trailing.data(), static_cast<uint32_t>(message.size())), 0);
    EXPECT_EQ(state_.settings.maximumLogAge, 30);
    const std::string zero = Message(" MaximumLogAge=\"31\"") + std::string(1, '\0') + "<junk";
    EXPECT_EQ(Control(zero), 0);
    EXPECT_EQ(state_.settings.maximumLogAge, 31);
    EXPECT_EQ(Control(Message(" MaximumLogAge=\"32\"") + "<junk"), 0);
    EXPECT_EQ(state_.settings.maximumLogAge, 31);
}

// A nonzero result or a nonzero reply status is enough to count as a refusal, and both together
// still log one line. The control call returns 0 all the same and the new age is kept.
TEST_F(ControlDispatch, RefusedBroadcastIsLoggedOnce) {
    const struct {
        int32_t result;
        int32_t replyStatus;
    } refusals[] = {{1, 0}, {0, -1}, {-5, 3}};
    for (const auto& r : refusals) {
        log_.records.clear();
        core_.ClearMessages();
        core_.judge = [&r](const host::RecordedMessage&) {
            return host::CoreVerdict{r.result, r.replyStatus};
        };
        EXPECT_EQ(Control(Message(" MaximumLogAge=\"12\"")), 0);
        EXPECT_EQ(core_.messages().size(), 1u);
        ASSERT_EQ(log_.records.size(), 1u);
        EXPECT_EQ(log_.records[0].first, wxLOG_Error);
        EXPECT_EQ(log_.records[0].second, kBroadcastFailed);
        EXPECT_EQ(state_.settings.maximumLogAge, 12);
    }
}

// Loading a file that begins with a byte order mark writes it back with the mark. A save caused by
// a control message writes the document without one.
TEST_F(ControlDispatch, SaveAfterAMessageWritesNoByteOrderMark) {
    WriteFile(kSettingsFileName, "\xEF\xBB\xBF<Options><MaximumLogAge value=\"30\"/></Options>");
    LoadSettings(state_.settings, env_);
    EXPECT_EQ(ReadFile(kSettingsFileName), "\xEF\xBB\xBF" + SettingsDocument(state_.settings));
    EXPECT_EQ(Control(Message(" MaximumLogAge=\"40\"")), 0);
    EXPECT_EQ(ReadFile(kSettingsFileName), SettingsDocument(state_.settings));
}

// The same through the real library, as a core drives it.
class ControlThroughLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        library_ = host::PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
        // A fatal failure here skips the test body but not TearDown, which is why TearDown checks
        // core_ before using it.
        ASSERT_NE(library_, nullptr) << error;
        core_ = std::make_unique<host::ReferenceCore>(*library_);
    }
    void TearDown() override {
        if (core_) core_->Unload();
    }

    testing::ScratchDirectory scratch_;
    // The library is declared before the core that refers to it, so it is destroyed after it.
    std::unique_ptr<host::PluginLibrary> library_;
    std::unique_ptr<host::ReferenceCore> core_;
};

TEST_F(ControlThroughLibrary, LoadWritesTheDefaultSettingsFile) {
    core_->Load();
    EXPECT_EQ(ReadFile(kSettingsFileName),
              "<?xml ?>\n"
              "<Options>\n"
              "    <LogSubdirectory value=\"logs\" />\n"
              "    <MaximumLogAge value=\"90\" />\n"
              "    <LogThreshhold value=\"1\" />\n"
              "    <DefaultLevel value=\"50\" />\n"
              "    <MaxSearchResultSize value=\"4096\" />\n"
              "    <MinimumFreeBytes value=\"104857600.000000\" />\n"
              "</Options>\n");
    // Load alone creates the settings file and nothing else: no log directory and no leftover
    // temporary file.
    EXPECT_EQ(testing::ListNames(scratch_.path()), std::vector<std::string>{kSettingsFileName});
}

TEST_F(ControlThroughLibrary, ConfigurationMessageIsSavedAndAnswered) {
    core_->Load();
    EXPECT_EQ(core_->Control(Message(" MaximumLogAge=\"30\" MinimumFreeBytes=\"2e2\"",
                                     "<Modules><Module Name=\"Me\" ID=\"524288\"/></Modules>")),
              0);
    EXPECT_EQ(core_->lastResult().statusB, 0);
    EXPECT_EQ(core_->lastResult().statusC, 0);
    ASSERT_EQ(core_->messages().size(), 1u);
    const host::RecordedMessage& m = core_->messages()[0];
    std::string expected = kDefaultConfiguration;
    // The lengths 4 and 16 cover the quoted "90" and the whole of 104857600.000000. The quotes
    // keep the first search from matching digits elsewhere.
    expected.replace(expected.find("\"90\""), 4, "\"30\"");
    expected.replace(expected.find("104857600.000000"), 16, "200.000000");
    EXPECT_EQ(m.text, expected);
    EXPECT_EQ(m.record.length, expected.size());
    EXPECT_EQ(m.record.messageClass, 0x100u);
    EXPECT_EQ(m.record.typeFlags, 0x1000010u);
    // Fields not set here keep their defaults, so the comparison also shows that the message
    // changed nothing else in the file.
    Settings saved;
    saved.maximumLogAge = 30;
    saved.minimumFreeBytes = 200;
    EXPECT_EQ(ReadFile(kSettingsFileName), SettingsDocument(saved));
    EXPECT_TRUE(testing::NamesStartingWith(".", kSettingsTempPrefix).empty());
}

}  // namespace
}  // namespace logpi
