// A whole session, again and again, with the N-th I/O call failing (once, or
// from N on) for every N the session reaches. Whatever fails, the entry points
// answer as they are defined to, the settings file is always a complete old or
// new file, and the day files hold only whole lines the session wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "logging/write_request.h"
#include "plugin/control_dispatch.h"
#include "plugin/open_close.h"
#include "plugin/plugin_state.h"
#include "search/search_request.h"
#include "tests/reliability_support.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reliability::FreshResult;

constexpr char kOldSettings[] =
    "<?xml ?>\n<Options>\n    <LogSubdirectory value=\"logs\" />\n"
    "    <MaximumLogAge value=\"60\" />\n</Options>\n";
constexpr int kMessagesPerDay = 5;

// The fault hook and the checks of RunSession share this object, and the counters add up, so each
// session needs a fresh one. The test fills the first three fields by position; keep their order.
struct FaultPlan {
    int failAt = 0;  // 0: no fault
    bool fromThenOn = false;
    int error = 0;
    int calls = 0;
    bool fired = false;
    // The upper limit for damaged lines in the day files, since each failed write or flush may cut
    // one line short.
    int failedWrites = 0;  // writes and flushes of a file
};

struct Outcome {
    int calls = 0;
    std::vector<std::string> found;  // message texts the search returned
};

// The plug-in's own lines as they may stand in the day files at `now`.
void AddOwnLines(int64_t now, std::set<std::string>* lines) {
    char stamp[16];
    // The stamp is computed in UTC, which matches the local time of the day files because the
    // session runs in the zone UTC0.
    std::snprintf(stamp, sizeof stamp, "TM=%02d:%02d:%02d", static_cast<int>(now / 3600 % 24),
                  static_cast<int>(now / 60 % 60), static_cast<int>(now % 60));
    for (const char* text :
         {"Opened log file 20240105.txt.", "Opened log file 20240106.txt.",
          "Starting Log Manager 8.2.2.108683.", "Stopping Log Manager.",
          "Purging log file 20231001.txt.", "Failed to open directory to purge old log files."}) {
        // These lines are permitted, not required. Both levels are entered for each text, so a
        // line passes with either one.
        for (const char* level : {"25", "50"}) {
            lines->insert(std::string(stamp) + ";LV=" + level + ";PI=80000;TX=" + text);
        }
    }
}

// A line cut short: the start of a line the session may write, or nothing.
bool IsCutLine(const std::string& line, const std::set<std::string>& whole) {
    for (const std::string& candidate : whole) {
        // A candidate shorter than the line does not match, while an empty line matches any
        // candidate. "TM=23:59:0" passes as the start of a line stamped 23:59:00.
        if (candidate.compare(0, line.size(), line) == 0) return true;
    }
    return false;
}

// Runs the session once; the checks that hold under every fault are made here.
Outcome RunSession(FaultPlan& plan) {
    // This function returns a value, so it cannot use the ASSERT macros; its checks are EXPECTs,
    // and the session runs to its end after a failed one.
    testing::ScratchDirectory scratch;
    testing::ScopedTimeZone zone("UTC0");
    testing::WriteFile(scratch / "logpi.xml", kOldSettings);
    // A separate environment without a fault hook, so that preparing the directory is neither
    // counted nor made to fail.
    EXPECT_TRUE(testing::TestEnv().CreateDirectory(scratch / "logs"));
    // This file is 96 days old on 5 January, beyond the limit of 60, so purging it is part of the
    // session and its I/O calls can fail too.
    testing::WriteFile(scratch / "logs/20231001.txt", "TM=10:00:00;LV=50;PI=1;TX=old\n");

    testing::TestEnv env;
    env.freeSpace = uint64_t{1} << 40;
    env.now = testing::LocalTime(2024, 1, 5, 23, 59, 0);
    // Returns the error for the call, or 0 to let it go ahead. With failAt 3, calls 1 and 2
    // succeed and call 3 fails; call 4 fails only when fromThenOn is set. Calls are counted even
    // without a fault, which is how the clean run learns how many there are.
    env.fault = [&plan](testing::IoCall call, const std::string&) {
        const int n = ++plan.calls;
        if (plan.failAt == 0 || n < plan.failAt || (n > plan.failAt && !plan.fromThenOn)) return 0;
        plan.fired = true;
        if (call == testing::IoCall::kWrite || call == testing::IoCall::kFlush) ++plan.failedWrites;
        return plan.error;
    };
    host::CoreRecorder core;

    // Everything a line of the session may read, message lines by their text.
    std::set<std::string> expectedLines;
    std::vector<std::string> acknowledged;
    std::string settingsBefore = kOldSettings;
    // The file must equal the one from the previous check or be complete for the settings given.
    // What was found then becomes the old file for the next check, so a save that failed at one
    // stage is compared correctly at the next.
    auto checkSettingsFile = [&](const Settings& now, const char* when) {
        const std::string file = testing::ReadFile(scratch / "logpi.xml");
        EXPECT_TRUE(file == settingsBefore || reliability::IsCompleteSettingsFile(file, now))
            << when << ": logpi.xml is neither the old nor the new file:\n"
            << file;
        settingsBefore = file;
    };

    AddOwnLines(env.now, &expectedLines);
    auto state = std::make_unique<PluginState>(env, &host::CoreRecorder::Callback);
    LoadSettings(state->settings, env);
    checkSettingsFile(state->settings, "Load");

    CallResult result = FreshResult();
    const int32_t opened = testing::CallOpen(*state, &result);
    EXPECT_TRUE(opened == 0 || opened == -2) << opened;
    EXPECT_EQ(result.statusA, 0);
    EXPECT_EQ(result.statusB, opened);
    // A failed open answers -2 and leaves the log closed. The session goes on regardless, so the
    // writes that follow also cover a log that was not open.
    EXPECT_EQ(opened == 0, state->log.IsOpen());

    int number = 0;
    for (int day = 0; day < 2; ++day) {
        // The first five messages run from 23:59:00 to 23:59:20. The jump to 00:00:30 makes the
        // sixth message the one that has to change the day file.
        if (day == 1) env.now = testing::LocalTime(2024, 1, 6, 0, 0, 30);
        for (int i = 0; i < kMessagesPerDay; ++i, ++number, env.now += 5) {
            const std::string text = "message " + std::to_string(number);
            const int64_t second = env.now % 60;
            char line[96];
            std::snprintf(line, sizeof line, "TM=%02d:%02d:%02d;LV=50;PI=30000;TX=%s",
                          static_cast<int>(env.now / 3600 % 24),
                          static_cast<int>(env.now / 60 % 60), static_cast<int>(second),
                          text.c_str());
            // Entered before the write and whatever its status, because a write that is refused
            // may still leave its line, whole or cut, in the file.
            expectedLines.insert(line);
            AddOwnLines(env.now, &expectedLines);
            LogRequest request = reliability::MakeRequest(false, 0x30000, LOGPI_TYPE_TEXT, text);
            result = FreshResult();
            const int32_t status = testing::CallWrite(*state, &request, &result);
            EXPECT_EQ(result.statusC, status);
            EXPECT_EQ(result.count, 0u);
            // A Write is acknowledged exactly when its line is stored: a failed
            // day change or a failed write answers -4, and the next Write tries again.
            EXPECT_TRUE(status == 0 || status == -4) << text << ": " << status;
            if (status == 0) {
                // Every line in this list must stand whole in a day file at the end. The reverse
                // is not asked: a refused line that did reach the file is no failure.
                acknowledged.push_back(line);
                EXPECT_TRUE(state->log.IsOpen()) << text;
            } else if (plan.failAt == 0) {
                ADD_FAILURE() << text << " refused without any fault";
            }
        }
    }

    // The clock stands at 00:00:55 from here on, so this one stamp covers the plug-in's own lines
    // from the control request to the close.
    AddOwnLines(env.now, &expectedLines);
    const std::string change =
        "<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"30\"/></Tuka>";
    ControlRequest control = reliability::MakeControl(change);
    result = FreshResult();
    // The request succeeds and the new age holds in memory even if saving it fails; the file may
    // then still be the old one.
    EXPECT_EQ(testing::CallControl(*state, &control, &result), 0);
    EXPECT_EQ(result.statusB, 0);
    EXPECT_EQ(state->settings.maximumLogAge, 30);
    checkSettingsFile(state->settings, "IOCTL");

    core.ClearMessages();
    const std::string search = reliability::SearchRequest(
        testing::LocalTime(2024, 1, 5), testing::LocalTime(2024, 1, 6, 23, 59, 59));
    LogRequest read = reliability::MakeRequest(true, 0x30000, LOGPI_TYPE_XML, search);
    // Taken before the call, because the expected answer depends on it: with no open log a search
    // is refused with -4.
    const bool openForRead = state->log.IsOpen();
    result = FreshResult();
    const int32_t searched = testing::CallRead(*state, &read, &result);
    EXPECT_EQ(searched, openForRead ? 0 : -4);
    EXPECT_EQ(result.statusC, searched);
    Outcome outcome;
    // Under a fault the search may send nothing at all. If it sends anything, the closing document
    // must come last.
    if (!core.texts().empty()) {
        EXPECT_EQ(core.texts().back(), reliability::kClosingDocument);
    }
    // Static, so the expression is compiled once and not for each of the many sessions.
    static const std::regex entry(">(message \\d+)</invalid>");
    for (const std::string& document : core.texts()) {
        for (std::sregex_iterator it(document.begin(), document.end(), entry), end; it != end;
             ++it) {
            outcome.found.push_back((*it)[1]);
        }
    }

    result = FreshResult();
    EXPECT_EQ(testing::CallClose(*state, &result), 0);
    EXPECT_EQ(result.statusA, 0);
    EXPECT_FALSE(state->log.IsOpen());
    state.reset();
    // The settings went with the state, so a default object is passed. The file must be the one
    // the control request left, or a complete one with default settings.
    checkSettingsFile(Settings(), "Unload");

    std::set<std::string> seen;
    int damaged = 0;
    for (const char* name : {"20240105.txt", "20240106.txt"}) {
        bool lastIsWhole = true;
        const auto lines =
            reliability::Lines(testing::ReadFile(scratch / "logs/" + name), &lastIsWhole);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            // The last line may lack its line feed when a write was cut off at the end of the
            // file, so it is neither matched nor counted.
            if (i + 1 == lines.size() && !lastIsWhole) continue;
            if (!expectedLines.count(line)) {
                // Each write that failed may have left its line cut short.
                ++damaged;
                EXPECT_TRUE(IsCutLine(line, expectedLines))
                    << name << " holds a foreign line: " << line;
                // The count runs over both day files, so a single failed write cannot excuse a
                // damaged line in each.
                EXPECT_LE(damaged, plan.failedWrites) << name << " holds a damaged line: " << line;
                continue;
            }
            EXPECT_TRUE(seen.insert(line).second) << name << " holds a line twice: " << line;
        }
    }
    for (const std::string& line : acknowledged) {
        EXPECT_TRUE(seen.count(line)) << "an acknowledged message is not in its day file: " << line;
    }
    for (const std::string& text : outcome.found) {
        EXPECT_EQ(std::count(outcome.found.begin(), outcome.found.end(), text), 1)
            << "the search returned " << text << " more than once";
    }
    outcome.calls = plan.calls;
    return outcome;
}

TEST(ReliabilityFaultInjection, EveryFailedIoCallLeavesConsistentFiles) {
    FaultPlan clean;
    // The clean session sets the measure: its number of I/O calls is the range of N, and any
    // failure in it would make the faulty sessions meaningless.
    const Outcome reference = RunSession(clean);
    ASSERT_FALSE(::testing::Test::HasFailure()) << "the session fails without any fault";
    ASSERT_EQ(reference.found.size(), 2u * kMessagesPerDay)
        << "a clean session finds every message";
    ASSERT_GT(reference.calls, 0);

    int runs = 0;
    for (int error : {ENOSPC, EIO}) {
        for (bool fromThenOn : {false, true}) {
            // Two errors, two modes and each N make four sessions per I/O call: 100 calls would
            // give 400 sessions.
            for (int n = 1; n <= reference.calls; ++n) {
                FaultPlan plan{n, fromThenOn, error};
                SCOPED_TRACE(::testing::Message()
                             << "I/O call " << n << " of " << reference.calls << " fails with "
                             << (error == ENOSPC ? "ENOSPC" : "EIO")
                             << (fromThenOn ? " from then on" : " once"));
                RunSession(plan);
                ++runs;
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    std::printf("fault injection: %d I/O calls per session, %d sessions with a fault\n",
                reference.calls, runs);
}

}  // namespace
}  // namespace logpi
