#include "fuzz/fuzz_session.h"

#include <cstdint>
#include <limits>

#include "config/settings.h"
#include "plugin/open_close.h"

namespace logpi::fuzz {
namespace {

Session* active = nullptr;

}  // namespace

Session::Session(bool open) {
    env_.now = kNow;
    // Retention's free-space pass stays out of the way; the age pass still runs.
    env_.freeSpace = std::numeric_limits<uint64_t>::max();
    active = this;
    Restart(open);
}

Session::~Session() {
    if (state_ && state_->logStream) {
        CallResult result = FreshResult();
        CloseLogging(*state_, &result);
    }
    state_.reset();
    active = nullptr;
}

void Session::Restart(bool open) {
    if (state_ && state_->logStream) {
        CallResult result = FreshResult();
        CloseLogging(*state_, &result);
    }
    state_.reset();
    for (const std::string& name : testing::ListNames(scratch_ / "logs")) {
        std::remove((scratch_ / "logs/" + name).c_str());
    }
    std::remove((scratch_ / kSettingsFileName).c_str());
    state_ = std::make_unique<PluginState>(env_);
    LoadSettings(state_->settings, env_);
    state_->callback = &Session::Receive;
    if (open) {
        CallResult result = FreshResult();
        Check(OpenLogging(*state_, &result) == 0, "OpenLogging in the scratch directory");
    }
    documents.clear();
}

std::string Session::DayFilePath() const { return scratch_ / "logs/20240105.txt"; }

int32_t Session::Receive(CoreMessage* message, CoreReply* reply) {
    Check(message != nullptr && reply != nullptr, "the core got both records");
    Check(message->text != nullptr, "a message carries a text");
    Check(message->text[message->length] == '\0', "the text is followed by a zero byte");
    if (active != nullptr) {
        if (active->documents.size() >= 64) active->documents.erase(active->documents.begin());
        active->documents.emplace_back(message->text, message->length);
    }
    return 0;
}

Session& TheSession(bool open) {
    static Session session(open);
    return session;
}

}  // namespace logpi::fuzz
