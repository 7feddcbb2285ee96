// The environment logcore reads a log folder through: the real clock and file
// system, with every call that could change the file system refused.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/env.h"

namespace logpi::reader {

class ReadOnlyEnv final : public EnvWrapper {
  public:
    ReadOnlyEnv() : EnvWrapper(Env::Default()) {}
    // The same refusals over another environment.
    explicit ReadOnlyEnv(Env& target) : EnvWrapper(target) {}

    // The walk pauses between blocks to spare a device's other work; a reader
    // that someone waits for at a shell does not.
    void SleepMilliseconds(int) override {}

    bool IsWritable(const std::string&) override { return false; }
    bool CreateDirectory(const std::string&) override { return Refuse(); }
    bool RemoveFile(const std::string&) override { return Refuse(); }
    bool RenameFile(const std::string&, const std::string&) override { return Refuse(); }
    bool SyncDirectory(const std::string&) override { return Refuse(); }
    std::unique_ptr<WritableFile> OpenAppendFile(const std::string&) override {
        Refuse();
        return nullptr;
    }
    std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string&) override {
        Refuse();
        return nullptr;
    }
    std::unique_ptr<WritableFile> CreateUniqueFile(const std::string&, std::string*) override {
        Refuse();
        return nullptr;
    }

    // With `confined`, a file whose links lead out of the folder it is listed
    // in cannot be opened: a folder served to others shows only its own files.
    void Confine(bool confined) { confined_ = confined; }
    std::unique_ptr<ReadableFile> OpenReadableFile(const std::string& path) override;

    // Calls refused so far.
    size_t refusals() const { return refusals_; }

  private:
    bool Refuse();
    size_t refusals_ = 0;
    bool confined_ = false;
};

}  // namespace logpi::reader
