// What the core may call from inside its callback, through the built library.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/core/reference_core.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using host::PluginLibrary;
using host::RecordedMessage;
using host::ReferenceCore;

// The range runs from 0 to the largest signed 32-bit time. 524288 is 0x80000.
const char kEverything[] =
    "<Tuka Type=\"0\" Start=\"0\" End=\"2147483647\"><Logs ID=\"524288\"/></Tuka>";
const char kChange[] = "<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"30\"/></Tuka>";

class Reentry : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // The library is declared before the core that refers to it, so the core is destroyed
        // first.
        library_ = PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
        ASSERT_NE(library_, nullptr) << error;
        core_ = std::make_unique<ReferenceCore>(*library_);
        ASSERT_EQ(core_->Load(), 0);
    }
    void TearDown() override {
        // The core is still null when SetUp stopped at a library that didn't open.
        if (core_ == nullptr) return;
        // The callbacks capture local variables of the test body, which are gone by now. A message
        // sent during Unload must not reach them.
        core_->onMessage = nullptr;
        core_->Unload();
    }

    testing::ScratchDirectory scratch_;
    std::unique_ptr<PluginLibrary> library_;
    std::unique_ptr<ReferenceCore> core_;
};

// Each lifecycle call, and a second search, from inside Open, IOCTL and Read.
TEST_F(Reentry, LifecycleCallsAndASecondReadFromTheCallbackAreRefused) {
    struct Inner {
        int32_t returned;
        int32_t status;
    };
    std::vector<Inner> inner;
    bool reenter = true;
    ReferenceCore& core = *core_;
    core.onMessage = [&](const RecordedMessage&) {
        if (!reenter) return;
        // Cleared before the inner calls, because these may send messages themselves and come back
        // here. This keeps the record at six entries for each outer call.
        reenter = false;
        // Braces evaluate from left to right, so the call has finished before its status is read.
        // The status field differs from call to call.
        inner.push_back({core.Unload(), core.lastResult().statusA});
        inner.push_back({core.Load(), core.descriptor().status});
        inner.push_back({core.Open(), core.lastResult().statusB});
        inner.push_back({core.Close(), core.lastResult().statusA});
        inner.push_back({core.Read(0x30000, kEverything), core.lastResult().statusC});
        inner.push_back({core.WriteText(0x30000, "from the callback"), core.lastResult().statusC});
    };
    const std::vector<std::pair<const char*, std::function<int32_t()>>> outer = {
        {"Open", [&] { return core.Open(); }},
        {"IOCTL", [&] { return core.Control(kChange); }},
        {"Read", [&] { return core.Read(0x30000, kEverything); }},
    };
    for (const auto& [name, call] : outer) {
        inner.clear();
        reenter = true;
        EXPECT_EQ(call(), 0) << name;
        ASSERT_EQ(inner.size(), 6u) << name;
        EXPECT_EQ(inner[0].returned, LOGPI_NOT_SUPPORTED) << name << " Unload";
        EXPECT_EQ(inner[0].status, LOGPI_NOT_SUPPORTED) << name << " Unload";
        EXPECT_EQ(inner[1].returned, 0) << name << " Load";
        // Load returns 0 even when refused; the refusal shows in the descriptor's status.
        EXPECT_EQ(inner[1].status, LOGPI_NO_MEMORY) << name << " Load";
        EXPECT_EQ(inner[2].returned, LOGPI_OPEN_FAILED) << name << " Open";
        EXPECT_EQ(inner[3].returned, LOGPI_NOT_SUPPORTED) << name << " Close";
        EXPECT_EQ(inner[4].returned, LOGPI_NOT_SUPPORTED) << name << " Read";
        // Writing is the one inner call that is accepted, even during Open, so the log file is
        // already open when Open sends its first message.
        EXPECT_EQ(inner[5].returned, LOGPI_OK) << name << " Write";
    }
    // The session is whole: every line written from inside is there, and it closes.
    core.onMessage = nullptr;
    EXPECT_EQ(core.WriteText(0x30000, "after"), 0);
    const std::vector<std::string> days = testing::ListNames("logs");
    ASSERT_EQ(days.size(), 1u);
    const std::string content = testing::ReadFile("logs/" + days[0]);
    size_t count = 0;
    for (size_t at = content.find("TX=from the callback\n"); at != std::string::npos;
         at = content.find("TX=from the callback\n", at + 1)) {
        ++count;
    }
    // One line from each of the three outer calls.
    EXPECT_EQ(count, 3u);
    EXPECT_NE(content.find("TX=after\n"), std::string::npos);
    EXPECT_EQ(core.Close(), 0);
}

// A core that answers every configuration broadcast with another change.
TEST_F(Reentry, ControlFromTheCallbackIsServedAndItsNestingBounded) {
    ReferenceCore& core = *core_;
    std::vector<int32_t> statuses;
    core.onMessage = [&](const RecordedMessage& message) {
        // Answers just the messages that carry the changed setting. Any other message ends here
        // and adds no nesting.
        if (message.text.find("<Logs ID=\"524288\" MaximumLogAge") == std::string::npos) return;
        // The status is stored after the inner Control has returned, so the innermost call is
        // recorded first.
        statuses.push_back(core.Control(kChange));
    };
    EXPECT_EQ(core.Control(kChange), 0);
    ASSERT_FALSE(statuses.empty());
    EXPECT_LE(statuses.size(), 8u);
    // The deepest call is the one refused, which ends the chain; the calls around it then complete
    // normally. With eight nested calls, the first status would be the failure and the other seven
    // LOGPI_OK.
    EXPECT_EQ(statuses.front(), LOGPI_CONTROL_FAILED);
    for (size_t i = 1; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], LOGPI_OK);
}

}  // namespace
}  // namespace logpi
