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

// What tells a file apart from another that later takes its name, and its size.
struct FileStatus {
    uint64_t identity = 0;  // the inode
    uint64_t size = 0;
};

// A file read from its start, in blocks.
class ReadableFile {
  public:
    virtual ~ReadableFile() = default;
    // The size when it was opened.
    virtual bool Size(uint64_t* bytes) = 0;
    // The file's identity and its size now, whatever stands at its name.
    virtual bool Status(FileStatus* status) = 0;
    // Reads up to `capacity` bytes from `offset` on into `buffer`, fewer only
    // at the end of the file; `*got` is 0 at or past the end.
    virtual bool ReadAt(uint64_t offset, char* buffer, size_t capacity, size_t* got) = 0;
};

// Tells whether the entries of one directory may have changed.
class DirectoryWatch {
  public:
    virtual ~DirectoryWatch() = default;
    // True when an entry may have been created, removed, renamed or had its
    // attributes changed since the last call or since the watch was set up,
    // when the directory itself went or changed, and whenever the watch can
    // no longer tell. False is a promise that nothing of that happened.
    virtual bool Changed() = 0;
    // Readable when the watch has news, for a caller that waits on it with
    // poll(2) beside descriptors of its own: what Changed tells of and, on a
    // watch of writes (Env::WatchDirectoryAndWrites), bytes written to an
    // entry. Changed() takes the news in. -1 when the watch has no
    // descriptor: the caller then asks now and then.
    virtual int descriptor() const { return -1; }
};

// What stands at a path, the last link not followed.
enum class FileType { kMissing, kRegular, kDirectory, kLink, kOther };

// Files are opened only when they are regular files: a FIFO or a device at a
// file's name would block an open or a read for ever.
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
    virtual FileType TypeOf(const std::string& path) = 0;
    // What `path` names once every symbolic link on its last part is
    // followed; `path` itself when it is no link.
    virtual bool ResolveLinks(const std::string& path, std::string* resolved) = 0;
    // Whether this process may write to `path` (a file, or a directory's entries).
    virtual bool IsWritable(const std::string& path) = 0;
    // Creates one directory level with mode 0777 (less the umask).
    virtual bool CreateDirectory(const std::string& path) = 0;

    // Calls `visit` for every entry of `path` but "." and "..", in the order
    // the file system lists them, until `visit` returns false. Fails when the
    // directory cannot be opened.
    virtual bool ListDirectory(const std::string& path,
                               const std::function<bool(std::string_view name)>& visit) = 0;
    // A watch on the entries of the directory at `path`; null where none can
    // be set up.
    virtual std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& path) = 0;
    // The same watch, with news also when bytes are written to an entry,
    // which Changed() does not tell of: for a reader that follows the files
    // as they grow and waits on its descriptor.
    virtual std::unique_ptr<DirectoryWatch> WatchDirectoryAndWrites(const std::string& path) = 0;
    // The identity and size of what `path` names, links followed; false,
    // with errno saying why, when nothing can be found there.
    virtual bool StatusOf(const std::string& path, FileStatus* status) = 0;

    virtual bool RemoveFile(const std::string& path) = 0;
    virtual bool RenameFile(const std::string& from, const std::string& to) = 0;
    // Makes a rename inside `path` durable.
    virtual bool SyncDirectory(const std::string& path) = 0;

    // Free bytes on the file system holding `path`, as an unprivileged user sees them.
    virtual bool FreeDiskSpace(const std::string& path, uint64_t* bytes) = 0;

    virtual std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) = 0;
    // An existing regular file, emptied for writing afresh.
    virtual std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string& path) = 0;
    // A new file with a name of its own, `prefix` followed by six characters,
    // created where no entry stands (a planted link is not followed); its path
    // goes to `*path`.
    virtual std::unique_ptr<WritableFile> CreateUniqueFile(const std::string& prefix,
                                                           std::string* path) = 0;
    virtual std::unique_ptr<ReadableFile> OpenReadableFile(const std::string& path) = 0;
    // The whole content of a file of at most `maxBytes`; a larger one is not read.
    virtual bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* content) = 0;
    // The last byte of a file; fails for an empty file too.
    virtual bool LastByte(const std::string& path, char* last) = 0;
};

// Hands every call on to another environment; a double derives from it and
// overrides only the calls it changes.
class EnvWrapper : public Env {
  public:
    explicit EnvWrapper(Env& target) : target_(target) {}
    // Deleted so that wrapping another wrapper wraps it, rather than copy it
    // and skip it: the copy would be the better match for EnvWrapper(wrapper).
    EnvWrapper(const EnvWrapper&) = delete;
    EnvWrapper& operator=(const EnvWrapper&) = delete;
    Env& target() const { return target_; }

    int64_t Now() override { return target_.Now(); }
    void SleepMilliseconds(int milliseconds) override { target_.SleepMilliseconds(milliseconds); }
    bool CurrentDirectory(std::string* path) override { return target_.CurrentDirectory(path); }
    bool DirectoryExists(const std::string& path) override { return target_.DirectoryExists(path); }
    FileType TypeOf(const std::string& path) override { return target_.TypeOf(path); }
    bool ResolveLinks(const std::string& path, std::string* resolved) override {
        return target_.ResolveLinks(path, resolved);
    }
    bool IsWritable(const std::string& path) override { return target_.IsWritable(path); }
    bool CreateDirectory(const std::string& path) override { return target_.CreateDirectory(path); }
    std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& path) override {
        return target_.WatchDirectory(path);
    }
    std::unique_ptr<DirectoryWatch> WatchDirectoryAndWrites(const std::string& path) override {
        return target_.WatchDirectoryAndWrites(path);
    }
    bool StatusOf(const std::string& path, FileStatus* status) override {
        return target_.StatusOf(path, status);
    }
    bool ListDirectory(const std::string& path,
                       const std::function<bool(std::string_view name)>& visit) override {
        return target_.ListDirectory(path, visit);
    }
    bool RemoveFile(const std::string& path) override { return target_.RemoveFile(path); }
    bool RenameFile(const std::string& from, const std::string& to) override {
        return target_.RenameFile(from, to);
    }
    bool SyncDirectory(const std::string& path) override { return target_.SyncDirectory(path); }
    bool FreeDiskSpace(const std::string& path, uint64_t* bytes) override {
        return target_.FreeDiskSpace(path, bytes);
    }
    std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) override {
        return target_.OpenAppendFile(path);
    }
    std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string& path) override {
        return target_.OpenTruncatedFile(path);
    }
    std::unique_ptr<WritableFile> CreateUniqueFile(const std::string& prefix,
                                                   std::string* path) override {
        return target_.CreateUniqueFile(prefix, path);
    }
    std::unique_ptr<ReadableFile> OpenReadableFile(const std::string& path) override {
        return target_.OpenReadableFile(path);
    }
    bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* content) override {
        return target_.ReadWholeFile(path, maxBytes, content);
    }
    bool LastByte(const std::string& path, char* last) override {
        return target_.LastByte(path, last);
    }

  private:
    Env& target_;
};

}  // namespace logpi
