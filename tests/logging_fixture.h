// A plug-in state over a TestEnv in a scratch working directory, in UTC, at
// noon on 5 January 2024, with a recording core, for the tests of log recording.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/core_recorder.h"
#include "logging/day_log.h"
#include "plugin/plugin_state.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi::testing {

class LoggingTest : public ::testing::Test {
  protected:
    // Prepares "logs" and opens today's file as Open does, without the start line.
    void OpenToday() {
        ASSERT_TRUE(log_.PrepareDirectory());
        ASSERT_TRUE(log_.OpenDayFile(log_.DayFileName()));
    }

    std::string Path(const std::string& name) const { return log_.directory() + name; }
    std::string Content(const std::string& name) const { return ReadFile(Path(name)); }

    // The lines of a day file, each without its line feed.
    std::vector<std::string> Lines(const std::string& name) const {
        std::vector<std::string> lines;
        const std::string content = Content(name);
        size_t start = 0;
        for (size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(content.substr(start, end - start));
        }
        if (start < content.size()) lines.push_back(content.substr(start));
        return lines;
    }

    ScopedTimeZone zone_{"UTC0"};
    ScratchDirectory scratch_;
    TestEnv env_;
    host::CoreRecorder core_;
    PluginState state_{env_, &host::CoreRecorder::Callback};
    DayLog& log_ = state_.log;
    // The entry points serve state_, so that tests can call them as a core does.
    ScopedCurrentState current_{state_};
};

}  // namespace logpi::testing
