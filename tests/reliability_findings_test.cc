// Faults the fuzz targets found, one test each, so they stay fixed.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

#include "config/settings.h"
#include "logging/write_request.h"
#include "plugin/open_close.h"
#include "plugin/plugin_state.h"
#include "tests/reliability_support.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

// LogSubdirectory is cut to 99 bytes at Load. A cut inside a UTF-8 sequence
// leaves a lone lead byte before the closing quote of the rewritten file,
// and the next Load rejects that file whole: every setting falls back.
TEST(ReliabilityFindings, SettingsSurviveALogSubdirectoryCutInsideAUtf8Sequence) {
    testing::ScratchDirectory scratch;
    testing::TestEnv env;
    // 98 ASCII bytes, then a two-byte sequence straddling the 99-byte limit.
    testing::WriteFile(scratch / "logpi.xml",
                       "<Options><LogSubdirectory value=\"" + std::string(98, 'd') +
                           "\xC3\xA9\"/><MaximumLogAge value=\"30\"/></Options>");
    Settings first;
    LoadSettings(first, env);
    ASSERT_EQ(first.maximumLogAge, 30);
    Settings second;
    LoadSettings(second, env);
    EXPECT_EQ(second.maximumLogAge, 30) << "the rewritten logpi.xml no longer loads:\n"
                                        << testing::ReadFile(scratch / "logpi.xml");
    EXPECT_EQ(second.logSubdirectory, first.logSubdirectory);
}

// A write that fails once (a full disk that is cleared, an I/O error) must not
// stop logging for the rest of the day: later lines are stored again.
TEST(ReliabilityFindings, LoggingResumesAfterOneFailedWrite) {
    testing::ScratchDirectory scratch;
    testing::TestEnv env;
    env.freeSpace = uint64_t{1} << 40;
    PluginState state(env);
    LoadSettings(state.settings, env);
    CallResult result = reliability::FreshResult();
    ASSERT_EQ(testing::CallOpen(state, &result), 0);

    bool failNext = true;
    env.fault = [&failNext](testing::IoCall call, const std::string&) {
        if (call != testing::IoCall::kWrite || !failNext) return 0;
        failNext = false;
        return ENOSPC;
    };
    const struct {
        const char* text;
        int32_t status;  // a lost line is not acknowledged
    } writes[] = {{"lost to the full disk", -4}, {"after the disk was cleared", 0}};
    for (const auto& write : writes) {
        LogRequest request = reliability::MakeRequest(false, 0x30000, LOGPI_TYPE_TEXT, write.text);
        result = reliability::FreshResult();
        EXPECT_EQ(testing::CallWrite(state, &request, &result), write.status) << write.text;
    }
    EXPECT_EQ(reliability::CountOf(testing::ReadFile(scratch / ("logs/" + state.log.fileName())),
                                   ";TX=after the disk was cleared\n"),
              1u);
    result = reliability::FreshResult();
    testing::CallClose(state, &result);
}

}  // namespace
}  // namespace logpi
