// What every fuzz target shares: a plug-in state over the real file system in
// a scratch working directory, with a fixed clock and no sleeping, and a core
// that accepts every message and keeps the last few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/core_recorder.h"
#include "logpi/logpi.h"
#include "plugin/plugin_state.h"
#include "tests/test_support.h"

namespace logpi::fuzz {

// Ends the run with a message; libFuzzer then saves the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void Check(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// The real file system without fsync: durability is not what the targets
// look at, and a sync per settings save would dominate their time. The clock
// stands still, sleeps return at once and the free space is unbounded.
// `file`, with Sync stopping at the operating system's buffers.
std::unique_ptr<WritableFile> Unsynced(std::unique_ptr<WritableFile> file);

class FastEnv final : public EnvWrapper {
  public:
    FastEnv() : EnvWrapper(Env::Default()) {}
    int64_t now = 0;
    int64_t Now() override { return now; }
    void SleepMilliseconds(int) override {}
    bool SyncDirectory(const std::string&) override { return true; }
    bool FreeDiskSpace(const std::string&, uint64_t* bytes) override {
        *bytes = UINT64_MAX;
        return true;
    }
    std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) override;
    std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string& path) override;
    std::unique_ptr<WritableFile> CreateUniqueFile(const std::string& prefix,
                                                   std::string* path) override;
};

class Session {
  public:
    // 2024-01-05 12:00:00 UTC, in the zone UTC.
    static constexpr int64_t kNow = 1704456000;

    explicit Session(bool open);
    ~Session();

    PluginState& state() { return *state_; }
    Env& env() { return env_; }
    const std::string& directory() const { return scratch_.path(); }

    // A fresh state as after Load, then Open; the log directory emptied first.
    void Restart(bool open = true);
    std::string DayFilePath() const;

    // Messages the core received during the current input.
    std::vector<std::string> documents;

  private:
    testing::ScopedTimeZone zone_{"UTC0"};
    testing::ScratchDirectory scratch_;
    FastEnv env_;
    host::CoreRecorder core_;
    std::unique_ptr<PluginState> state_;
};

// The one session of the process, built at the first input; `open` as in Restart.
Session& TheSession(bool open = true);

inline LogRequest MakeLogRequest(bool read, uint32_t sender, uint32_t type, const char* text,
                                 uint32_t length) {
    LogRequest request{};
    request.size = sizeof request;
    request.version = 1;
    request.readFlag = read ? 1 : 0;
    request.length = length;
    request.text = text;
    request.moduleId = sender;
    request.typeFlags = type;
    return request;
}

inline CallResult FreshResult() {
    CallResult result{};
    result.size = sizeof result;
    result.version = 1;
    result.statusA = result.statusB = result.statusC = 0x5A5A5A5A;
    result.count = 0xA5A5A5A5u;
    return result;
}

}  // namespace logpi::fuzz
