// The frame as a core sees it: the real liblogpi.so through the reference core.
#include <gtest/gtest.h>

#include <cstring>

#include "host/core/reference_core.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using host::PluginLibrary;
using host::ReferenceCore;

// Each test gets its own scratch directory, opened library and core. Nothing is loaded in SetUp,
// so a test chooses whether its calls come before or after Load.
class EntryPoints : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        library_ = PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
        ASSERT_NE(library_, nullptr) << error;
        core_ = std::make_unique<ReferenceCore>(*library_);
    }
    void TearDown() override {
        // A failed assertion in SetUp leaves the core null, and TearDown still runs. Tests that
        // never loaded, or already unloaded, pass through here too, so Unload has to bear being
        // called without a state.
        if (core_) core_->Unload();
    }

    // Members are destroyed in reverse order: the core goes before the library it was built on,
    // and the scratch directory goes last.
    testing::ScratchDirectory scratch_;
    std::unique_ptr<PluginLibrary> library_;
    std::unique_ptr<ReferenceCore> core_;
};

TEST_F(EntryPoints, LoadWritesTheDescriptorAndLeavesTheCoresBytes) {
    EXPECT_EQ(core_->Load(), 0);
    uint8_t bytes[sizeof(ModuleDescriptor)];
    std::memcpy(bytes, &core_->descriptor(), sizeof bytes);
    const ModuleDescriptor& d = core_->descriptor();
    EXPECT_EQ(d.size, sizeof(ModuleDescriptor));
    EXPECT_EQ(d.version, 1u);
    EXPECT_EQ(d.moduleId, 0x80000u);
    for (uint32_t word : d.reserved12) EXPECT_EQ(word, 0u);
    EXPECT_EQ(d.typeFlags, 0x6000012u);
    EXPECT_EQ(d.reserved40, 0u);
    // The 0xA5 bytes are a fill pattern; finding it intact shows that Load did not write to these
    // fields.
    EXPECT_EQ(d.coreOwned44[0], 0xA5A5A5A5u);
    EXPECT_EQ(d.coreOwned44[1], 0xA5A5A5A5u);
    const uint8_t flags[6] = {0, 0, 1, 1, 0, 0};
    // The message gives the offset in the descriptor, so a mismatch at i = 2 reads as flag byte
    // 54.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.flags52[i], flags[i]) << "flag byte " << 52 + i;
    EXPECT_EQ(d.coreOwned58[0], 0xA5);
    EXPECT_EQ(d.coreOwned58[1], 0xA5);
    EXPECT_EQ(d.status, 0);
}

TEST_F(EntryPoints, SeekIsNotSupportedWithOrWithoutAState) {
    EXPECT_EQ(core_->Seek(), -4);
    EXPECT_EQ(core_->lastResult().statusA, -4);
    core_->Load();
    EXPECT_EQ(core_->Seek(), -4);
    EXPECT_EQ(core_->lastResult().statusA, -4);
    // Seek reports through the first status only; the second must still hold the value of a fresh
    // result.
    EXPECT_EQ(core_->lastResult().statusB, ReferenceCore::FreshResult().statusB);
}

TEST_F(EntryPoints, UnloadWithoutAStateReportsSuccess) {
    EXPECT_EQ(core_->Unload(), 0);
    EXPECT_EQ(core_->lastResult().statusA, 0);
}

TEST_F(EntryPoints, CallsWithoutAStateTouchNothing) {
    EXPECT_EQ(core_->WriteText(0x30000, "hello"), -4);
    EXPECT_EQ(core_->Read(0x30000, "<Tuka/>"), -4);
    core_->Control("<Tuka/>");
    core_->Open();
    core_->Close();
    // Three of the calls above have no checked result, so the absence of messages and files is
    // what shows they did nothing.
    EXPECT_TRUE(core_->messages().empty());
    EXPECT_TRUE(testing::ListNames(scratch_.path()).empty());
}

}  // namespace
}  // namespace logpi
