// Shared by the tests: a scratch working directory, a controllable Env over
// the real file system, the time zone, and small file helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"

namespace logpi::testing {

// A fresh directory that is the working directory while the object lives.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
    std::string previous_;
};

// The I/O calls a fault can be injected into.
enum class IoCall {
    kOpen,
    kWrite,
    kFlush,
    kSync,
    kRename,
    kRemove,
    kList,
    kFreeSpace,
    kRead,  // a whole-file read, a last-byte read, or a block of a readable file
    kMkdir
};

// The real file system with a settable clock and free space, and a hook that
// can fail any I/O call.
class TestEnv final : public EnvWrapper {
  public:
    TestEnv();

    int64_t now = 1704456000;           // 2024-01-05 12:00:00 UTC
    std::optional<uint64_t> freeSpace;  // unset: the real figure
    std::vector<std::string> removed;   // paths removed, in order
    int sleeps = 0;
    // Returns an errno value to fail the call with, or 0 to let it run. A new
    // file of its own (CreateUniqueFile) goes by its prefix.
    std::function<int(IoCall, const std::string& path)> fault;
    // Called after each successful removal, e.g. to raise freeSpace.
    std::function<void(const std::string& path)> onRemove;
    // Set: opens the files appended to in place of the real file system.
    std::function<std::unique_ptr<WritableFile>(const std::string& path)> appendFile;
    // Directories are watched only when this is set; without a watch,
    // retention lists the directory on every Write.
    bool watchDirectories = false;

    int64_t Now() override { return now; }
    void SleepMilliseconds(int) override { ++sleeps; }
    bool CreateDirectory(const std::string& path) override;
    std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& path) override;
    bool ListDirectory(const std::string& path,
                       const std::function<bool(std::string_view)>& visit) override;
    bool RemoveFile(const std::string& path) override;
    bool RenameFile(const std::string& from, const std::string& to) override;
    bool SyncDirectory(const std::string& path) override;
    bool FreeDiskSpace(const std::string& path, uint64_t* bytes) override;
    std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) override;
    std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string& path) override;
    std::unique_ptr<WritableFile> CreateUniqueFile(const std::string& prefix,
                                                   std::string* path) override;
    std::unique_ptr<ReadableFile> OpenReadableFile(const std::string& path) override;
    bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* content) override;
    bool LastByte(const std::string& path, char* last) override;

    bool Fails(IoCall call, const std::string& path);
};

// Sets TZ for the life of the object (e.g. "UTC0", "Europe/Berlin").
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();

  private:
    std::optional<std::string> previous_;
};

// Seconds since 1970 of a local date and time in the current zone.
int64_t LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
std::vector<std::string> ListNames(const std::string& directory);
// The entries of `directory` whose names start with `prefix`.
std::vector<std::string> NamesStartingWith(const std::string& directory, const std::string& prefix);

// How much slower than a plain build this one runs: the bounds of speed a
// test holds make room for the sanitizers, valgrind and the emulator.
double Slowdown();

}  // namespace logpi::testing
