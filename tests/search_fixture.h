// A plug-in state over a scratch log directory, a fixed zone and a core that
// records every document; shared by the search tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/core_recorder.h"
#include "logpi/logpi.h"
#include "plugin/plugin_state.h"
#include "search/day_file_walk.h"
#include "tests/test_support.h"

namespace logpi::testing {

inline constexpr const char* kDocumentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><Tuka><Logs ID=\"524288\">";
inline constexpr const char* kDocumentTail = "</Logs></Tuka>";

inline std::string Document(const std::string& entries = "") {
    return kDocumentHead + entries + kDocumentTail;
}

inline std::string Entry(const std::string& name, int32_t level, int64_t time,
                         const std::string& text) {
    return "<" + name + " Level=\"" + std::to_string(level) + "\" Time=\"" + std::to_string(time) +
           "\">" + text + "</" + name + ">";
}

inline std::string Line(int hour, int minute, int second, int32_t level, uint32_t module,
                        const std::string& text) {
    char head[64];
    std::snprintf(head, sizeof head, "TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=", hour, minute, second,
                  level, module);
    return head + text + "\n";
}

// The log directory is "logs" below the scratch directory. The open file
// "open.txt" in it sorts after every day-file name, so no search reads it.
class SearchTest : public ::testing::Test {
  protected:
    SearchTest() : zone_("UTC0") {
        state.log.PrepareDirectory();
        state.log.OpenDayFile("open.txt");
        logDirectory = state.log.directory();
    }

    void DayFile(const std::string& name, const std::string& content) {
        WriteFile(logDirectory + name, content);
    }
    std::vector<std::string> Texts() const { return core.texts(); }
    // What the walk reads: the log directory, named after the state's modules.
    SearchSource Source() {
        return SearchSource{env, logDirectory, state.settings.moduleDirectory};
    }

  private:
    ScopedTimeZone zone_;
    ScratchDirectory scratch_;

  protected:
    TestEnv env;
    host::CoreRecorder core;
    PluginState state{env, &host::CoreRecorder::Callback};
    std::string logDirectory;  // ending in "/"
};

}  // namespace logpi::testing
