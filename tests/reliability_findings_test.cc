// Faults the fuzz targets found, one test each, so they stay fixed.
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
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

}  // namespace
}  // namespace logpi
