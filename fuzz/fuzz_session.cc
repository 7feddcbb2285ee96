/*
 * Builds, checks and resets the plug-in state that the fuzz targets share. Files opened through
 * the session's Env are wrapped so that Sync only flushes, and each message the plug-in sends is
 * checked in a hook that copies its text into the documents. Restart closes the old state, clears
 * its files, then loads and, if asked, opens a new one.
 */
#include "fuzz/fuzz_session.h"

#include <cstdint>
#include <limits>

#include "config/settings.h"
#include "tests/scoped_state.h"

namespace logpi::fuzz {
namespace {

// Sync stops at the operating system's buffers.
class UnsyncedFile final : public WritableFile {
  public:
    explicit UnsyncedFile(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
    bool Append(std::string_view bytes) override { return file_->Append(bytes); }
    bool Flush() override { return file_->Flush(); }
    bool Sync() override { return file_->Flush(); }
    bool Close() override { return file_->Close(); }

  private:
    std::unique_ptr<WritableFile> file_;
};

}  // namespace

std::unique_ptr<WritableFile> Unsynced(std::unique_ptr<WritableFile> file) {
    // A failed open stays null, so the caller still sees the failure instead of a wrapper around
    // nothing.
    if (file == nullptr) return nullptr;
    return std::make_unique<UnsyncedFile>(std::move(file));
}

std::unique_ptr<WritableFile> FastEnv::OpenAppendFile(const std::string& path) {
    return Unsynced(target().OpenAppendFile(path));
}

std::unique_ptr<WritableFile> FastEnv::OpenTruncatedFile(const std::string& path) {
    return Unsynced(target().OpenTruncatedFile(path));
}

std::unique_ptr<WritableFile> FastEnv::CreateUniqueFile(const std::string& prefix,
                                                        std::string* path) {
    return Unsynced(target().CreateUniqueFile(prefix, path));
}

Session::Session(bool open) {
    env_.now = kNow;
    core_.keepMessages = false;
    core_.onMessage = [this](const host::RecordedMessage& message) {
        Check(message.record.text != nullptr, "a message carries a text");
        Check(message.record.text[message.record.length] == '\0',
              "the text is followed by a zero byte");
        // At most 64 texts are held. The oldest is dropped first, so the newest, such as a closing
        // document, is always the last.
        if (documents.size() >= 64) documents.erase(documents.begin());
        documents.push_back(message.text);
    };
    // Runs after the hook is set, so messages sent during the first Open are checked too.
    Restart(open);
}

// Runs among the exit handlers, after the plug-in's own statics may be gone:
// no Close here, the stream just goes with the state.
Session::~Session() { state_.reset(); }

void Session::Restart(bool open) {
    // The day file is closed through the old state before the files below are removed.
    if (state_ && state_->log.IsOpen()) {
        CallResult result = FreshResult();
        testing::CallClose(*state_, &result);
    }
    state_.reset();
    for (const std::string& name : testing::ListNames(scratch_ / "logs")) {
        std::remove((scratch_ / "logs/" + name).c_str());
    }
    // Removed before LoadSettings, so settings left by an earlier input cannot carry over.
    std::remove((scratch_ / kSettingsFileName).c_str());
    state_ = std::make_unique<PluginState>(env_, &host::CoreRecorder::Callback);
    LoadSettings(state_->settings, env_);
    if (open) {
        CallResult result = FreshResult();
        Check(testing::CallOpen(*state_, &result) == 0, "Open in the scratch directory");
    }
    documents.clear();
}

std::string Session::DayFilePath() const { return scratch_ / "logs/20240105.txt"; }

Session& TheSession(bool open) {
    // The argument counts only in the first call; later calls return the same session, whatever
    // they pass.
    static Session session(open);
    return session;
}

}  // namespace logpi::fuzz
