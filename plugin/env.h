// The plug-in's only way to the clock and the file system. The product uses
// Env::Default(); tests hand in fakes so that midnight, daylight saving, a
// full disk and failing I/O are reproduced without sleeping or filling a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace logpi {

// A file opened for appending (day files) or for writing from empty
// (the temporary settings file). Errors are sticky: once a call fails, ok()
// stays false.
class WritableFile {
  public:
    virtual ~WritableFile() = default;
    virtual bool ok() const = 0;
    virtual bool Append(std::string_view bytes) = 0;
    // Hands buffered bytes to the operating system.
    virtual bool Flush() = 0;
    // Flushes and asks the operating system to put the bytes on the device.
    virtual bool Sync() = 0;
    virtual bool Close() = 0;
};

// A file read from its start, in blocks.
class ReadableFile {
  public:
    virtual ~ReadableFile() = default;
    // Reads up to `capacity` bytes; returns the count, 0 at the end or on error.
    virtual size_t Read(char* buffer, size_t capacity) = 0;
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

    virtual std::string CurrentDirectory() = 0;
    virtual bool DirectoryExists(const std::string& path) = 0;
    // Creates one directory level with mode 0777 (less the umask).
    virtual bool CreateDirectory(const std::string& path) = 0;

    // Calls `visit` for every entry of `path` but "." and "..", in the order
    // the file system lists them, until `visit` returns false. Returns false
    // when the directory cannot be opened.
    virtual bool ListDirectory(const std::string& path,
                               const std::function<bool(std::string_view name)>& visit) = 0;

    virtual bool RemoveFile(const std::string& path) = 0;
    virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
    // Makes a rename inside `path` durable.
    virtual bool SyncDirectory(const std::string& path) = 0;

    // Free bytes on the file system holding `path`.
    virtual bool FreeDiskSpace(const std::string& path, uint64_t* bytes) = 0;

    // Never null; check ok().
    virtual std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) = 0;
    virtual std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string& path) = 0;
    // Null when the file cannot be opened.
    virtual std::unique_ptr<ReadableFile> OpenReadableFile(const std::string& path) = 0;
    // The whole content of a file; false when it cannot be read.
    virtual bool ReadWholeFile(const std::string& path, std::string* content) = 0;
    // The last byte of a file (0 to 255), or -1 when it is empty or cannot be read.
    virtual int LastByte(const std::string& path) = 0;
};

}  // namespace logpi
