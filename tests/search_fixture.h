// A plug-in state over a scratch log directory, a fixed zone and a callback
// that records every document; shared by the search tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "logpi/logpi.h"
#include "plugin/plugin_state.h"
#include "tests/test_support.h"

namespace logpi::testing {

struct SentDocument {
    CoreMessage record;
    std::string text;
};

// The callback carries no context, so the recorder is one per process.
struct SearchRecorder {
    inline static std::vector<SentDocument> sent;
    // Index of the document whose reply status is set to -1; negative: none.
    inline static int refuse = -1;
    // What the callback returns, which the search does not examine.
    inline static int32_t result = 0;

    static int32_t Callback(CoreMessage* message, CoreReply* reply) {
        if (refuse == static_cast<int>(sent.size())) reply->status = -1;
        sent.push_back({*message, std::string(message->text, message->length)});
        return result;
    }
    static void Reset() {
        sent.clear();
        refuse = -1;
        result = 0;
    }
};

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

class SearchTest : public ::testing::Test {
  protected:
    SearchTest() : zone_("UTC0"), state(env) {
        SearchRecorder::Reset();
        logDirectory = scratch_ / "logs";
        env.CreateDirectory(logDirectory);
        state.logDirectory = logDirectory + "/";
        state.callback = &SearchRecorder::Callback;
        state.logStream = env.OpenAppendFile(scratch_ / "open.txt");
    }
    ~SearchTest() override { SearchRecorder::Reset(); }

    void DayFile(const std::string& name, const std::string& content) {
        WriteFile(state.logDirectory + name, content);
    }
    static std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const SentDocument& document : SearchRecorder::sent) texts.push_back(document.text);
        return texts;
    }

  private:
    ScopedTimeZone zone_;
    ScratchDirectory scratch_;

  protected:
    TestEnv env;
    PluginState state;
    std::string logDirectory;
};

}  // namespace logpi::testing
