// The plug-in's only way to the clock and the file system. The product uses
// Env::Default(); tests hand in doubles so that midnight, daylight saving, a
// full disk and failing I/O are reproduced without sleeping or filling a disk.
//
// Every call that can fail has one shape: it returns false (or null, for the
// calls that open a file) and hands its results out through its parameters,
// which it leaves untouched on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace logpi {

// A file opened for appending (day files) or for writing from empty (the
// temporary settings file). A failed call costs its own bytes only: the file
// stays usable, so the next call succeeds once the disk has room again.
class WritableFile {
  public:
    virtual ~WritableFile() = default;
    virtual bool Append(std::string_view bytes) = 0;
    // Hands buffered bytes to the operating system.
    virtual bool Flush() = 0;
    // Flushes and asks the operating system to put the bytes on the device.
    virtual bool Sync() = 0;
    // Flushes and releases the file; every later call fails.
    virtual bool Close() = 0;
};

// A file read from its start, in blocks.
class ReadableFile {
  public:
    virtual ~ReadableFile() = default;
    // Reads up to `capacity` bytes into `buffer`; `*got` is 0 at the end of the file.
    virtual bool Read(char* buffer, size_t capacity, size_t* got) = 0;
    // Moves the position back by `bytes` from where it is.
    virtual bool SeekBack(size_t bytes) = 0;
};

class Env {
  public:
    virtual ~Env() = default;

    // The process-wide real environment; never destroyed.
    static Env& Default();

    // Seconds since 1970-01-01 00:00 UTC.
    virtual int64_t Now() = 0;
    // Blocks the calling thread; the search's way of yielding the processor.
    virtual void SleepMilliseconds(int milliseconds) = 0;

    virtual bool CurrentDirectory(std::string* path) = 0;
    virtual bool DirectoryExists(const std::string& path) = 0;
    // Creates one directory level with mode 0777 (less the umask).
    virtual bool CreateDirectory(const std::string& path) = 0;

    // Calls `visit` for every entry of `path` but "." and "..", in the order
    // the file system lists them, until `visit` returns false. Fails when the
    // directory cannot be opened.
    virtual bool ListDirectory(const std::string& path,
                               const std::function<bool(std::string_view name)>& visit) = 0;

    virtual bool RemoveFile(const std::string& path) = 0;
    virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
    // Makes a rename inside `path` durable.
    virtual bool SyncDirectory(const std::string& path) = 0;

    // Free bytes on the file system holding `path`, as an unprivileged user sees them.
    virtual bool FreeDiskSpace(const std::string& path, uint64_t* bytes) = 0;

    virtual std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) = 0;
    virtual std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string& path) = 0;
    virtual std::unique_ptr<ReadableFile> OpenReadableFile(const std::string& path) = 0;
    // The whole content of a file.
    virtual bool ReadWholeFile(const std::string& path, std::string* content) = 0;
    // The last byte of a file; fails for an empty file too.
    virtual bool LastByte(const std::string& path, char* last) = 0;
};

}  // namespace logpi
