// The clock as devices have it: booting at 1970, stepping back and forward,
// daylight saving. Lines go to the file of the clock's local date, and
// retention removes what the age rule gives at the clock's current time.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "logging/write_request.h"
#include "plugin/open_close.h"
#include "plugin/plugin_state.h"
#include "tests/reliability_support.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reliability::FreshResult;

// The answer depends on the time zone in force at the call, so a test calls this after its
// ScopedTimeZone exists. The buffer must hold the longest format used here: "%F %T %Z" gives 24
// characters for "2024-03-31 03:00:00 CEST". If a result does not fit, strftime leaves the
// contents undefined.
std::string Local(int64_t when, const char* format) {
    const time_t t = static_cast<time_t>(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

struct ClockCase {
    const char* name;
    const char* zone;
    std::vector<int64_t> instants;  // UTC seconds, in the order the clock shows them
};

void PrintTo(const ClockCase& value, std::ostream* out) { *out << value.name; }

constexpr int64_t kDay = 86400;
constexpr int64_t k20240105Noon = 1704456000;

std::vector<ClockCase> Cases() {
    const int64_t spring = 1711846800;  // 2024-03-31 01:00:00 UTC, clocks go 02:00 -> 03:00 CET
    const int64_t autumn = 1729990800;  // 2024-10-27 01:00:00 UTC, clocks go 03:00 -> 02:00 CEST
    // Berlin is UTC+1 in 1970, so second 82799 is 23:59:59 on 1 January and 82800 starts 2
    // January. SpringForward ends at 22:30 UTC, which is 00:30 on 1 April in summer time but would
    // still be 31 March with the winter offset. In FallBack, autumn - 1800 and autumn + 1800 both
    // read 02:30 on the wall clock, and the last two instants stand on either side of local
    // midnight.
    return {
        {"BootAt1970", "UTC0", {0, 1, 59, kDay - 1, kDay, kDay + 1, 200 * kDay}},
        {"BootAt1970InBerlin", "Europe/Berlin", {0, 1, 82799, 82800, 3 * kDay}},
        {"StepBackADayForwardAYear",
         "UTC0",
         {k20240105Noon, k20240105Noon - kDay, k20240105Noon - kDay + 60,
          k20240105Noon + 365 * kDay, k20240105Noon + 365 * kDay + 1}},
        {"SpringForward",
         "Europe/Berlin",
         {spring - 3660, spring - 3540, spring - 1, spring, spring + 1800,
          spring + 21 * 3600 + 1800}},
        {"FallBack",
         "Europe/Berlin",
         {autumn - 9000, autumn - 1800, autumn - 1, autumn, autumn + 1800, autumn + 22 * 3600 - 1,
          autumn + 22 * 3600}},
    };
}

class ReliabilityClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ReliabilityClock, LinesAndRetentionFollowTheLocalDate) {
    const ClockCase& clock = GetParam();
    testing::ScratchDirectory scratch;
    testing::ScopedTimeZone zone(clock.zone);
    testing::TestEnv env;
    env.freeSpace = uint64_t{1} << 40;
    env.now = clock.instants.front();
    ASSERT_TRUE(env.CreateDirectory(scratch / "logs"));
    testing::WriteFile(scratch / "logpi.xml", "<Options><MaximumLogAge value=\"1\"/></Options>");
    // Neighbours of every instant, for retention to judge.
    std::set<std::string> created;
    for (int64_t when : clock.instants) {
        for (int64_t days : {-3, -2, -1, 1}) {
            const std::string name = Local(when + days * kDay, "%Y%m%d.txt");
            // Neighbouring instants share many days, and the set keeps each name from being
            // written twice. For second 0 the offsets reach back into 1969, down to 19691229.txt.
            if (created.insert(name).second) testing::WriteFile(scratch / "logs/" + name, "");
        }
    }

    auto state = std::make_unique<PluginState>(env, &host::CoreRecorder::Callback);
    LoadSettings(state->settings, env);
    ASSERT_EQ(state->settings.maximumLogAge, 1);
    CallResult result = FreshResult();
    ASSERT_EQ(testing::CallOpen(*state, &result), 0);
    ASSERT_EQ(state->log.fileName(), Local(env.now, "%Y%m%d.txt"));

    for (size_t step = 0; step < clock.instants.size(); ++step) {
        const int64_t when = clock.instants[step];
        SCOPED_TRACE(::testing::Message()
                     << "step " << step << " at " << when << " = " << Local(when, "%F %T %Z"));
        env.now = when;
        // Cleared so that each step judges its own removals against its own cutoff; an earlier
        // step may have had a later cutoff when the clock steps back.
        env.removed.clear();
        // The step number keeps lines distinct when the wall clock repeats: FallBack writes
        // TM=02:30:00 twice, as "step 1" and "step 4", and each must be found exactly once.
        const std::string text = "step " + std::to_string(step);
        LogRequest request = reliability::MakeRequest(false, 0x30000, LOGPI_TYPE_TEXT, text);
        result = FreshResult();
        ASSERT_EQ(testing::CallWrite(*state, &request, &result), 0);

        const std::string day = Local(when, "%Y%m%d.txt");
        EXPECT_EQ(state->log.fileName(), day);
        const std::string line = Local(when, "TM=%H:%M:%S") + ";LV=50;PI=30000;TX=" + text + "\n";
        EXPECT_EQ(reliability::CountOf(testing::ReadFile(scratch / "logs/" + day), line), 1u)
            << "no " << line << "in " << day;

        // The cutoff is 24 hours back, not the previous calendar day. At 00:30 on 1 April in
        // Berlin it falls at 23:30 on 30 March, so 20240330.txt stays. At 23:59:59 on 27 October
        // it falls on 27 October itself, so 20241026.txt must be gone although the date has not
        // changed since the step before. Names compare as dates because year, month and day have
        // fixed widths.
        const std::string cutoff = Local(when - kDay, "%Y%m%d.txt");
        for (const std::string& path : env.removed) {
            const std::string name = path.substr(path.rfind('/') + 1);
            EXPECT_LT(name, cutoff) << "removed " << name << ", not older than the cutoff";
        }
        for (const std::string& name : testing::ListNames(scratch / "logs")) {
            EXPECT_GE(name, cutoff) << name << " is older than the cutoff and stays";
        }
    }
    result = FreshResult();
    EXPECT_EQ(testing::CallClose(*state, &result), 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ReliabilityClock, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace logpi
