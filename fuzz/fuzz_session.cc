#include "fuzz/fuzz_session.h"

#include <cstdint>
#include <limits>

#include "config/settings.h"
#include "plugin/open_close.h"

namespace logpi::fuzz {
namespace {

Session* active = nullptr;

// Sync stops at the operating system's buffers.
class UnsyncedFile final : public WritableFile {
  public:
    explicit UnsyncedFile(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
    bool ok() const override { return file_->ok(); }
    bool Append(std::string_view bytes) override { return file_->Append(bytes); }
    bool Flush() override { return file_->Flush(); }
    bool Sync() override { return file_->Flush(); }
    bool Close() override { return file_->Close(); }

  private:
    std::unique_ptr<WritableFile> file_;
};

}  // namespace

std::unique_ptr<WritableFile> FastEnv::OpenAppendFile(const std::string& path) {
    return std::make_unique<UnsyncedFile>(real_.OpenAppendFile(path));
}

std::unique_ptr<WritableFile> FastEnv::OpenTruncatedFile(const std::string& path) {
    return std::make_unique<UnsyncedFile>(real_.OpenTruncatedFile(path));
}

Session::Session(bool open) {
    env_.now = kNow;
    active = this;
    Restart(open);
}

// Runs among the exit handlers, after the plug-in's own statics may be gone:
// no Close here, the stream just goes with the state.
Session::~Session() {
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
