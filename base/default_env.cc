// The real clock and file system. Paths go to the C library as bytes: wxString
// would convert them through the locale's character set, and in the "C"
// locale of a host process a path with one non-ASCII byte becomes empty.
// The day file is written through wxFFileOutputStream over a FILE* opened here.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>

#include "base/env.h"

namespace logpi {
namespace {

// Opens `path` only if it is a regular file. O_NONBLOCK keeps a FIFO from
// blocking the open; it is cleared again for the regular file's I/O.
int OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

FILE* OpenStream(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) close(fd);
    return file;
}

// A failed call loses its own bytes only: the error is cleared, so that the
// next line is tried again once the disk has room. wx reports a failed call
// on the host's standard error; the plug-in reports its own failures, so wx
// is kept quiet.
class StreamFile final : public WritableFile {
  public:
    explicit StreamFile(FILE* file) : stream_(file), open_(stream_.IsOk()) {}
    ~StreamFile() override { Close(); }

    bool ok() const { return open_; }

    // An interrupted write is tried again. A write that fails after part of
    // its bytes reached the file takes them back out, so that no torn line
    // stays behind.
    bool Append(std::string_view bytes) override {
        if (!open_) return false;
        const wxLogNull quiet;
        size_t written = 0;
        for (int attempt = 0; attempt < 4; ++attempt) {
            stream_.Write(bytes.data() + written, bytes.size() - written);
            written += stream_.LastWrite();
            const int error = errno;
            if (Succeeded(written == bytes.size())) return true;
            if (error != EINTR) break;
        }
        if (written > 0) TakeBack(written);
        return false;
    }

    // wx's own Sync drops the result of fflush, and glibc discards what a
    // failed fflush held: the failure must be seen here or the bytes are lost
    // unnoticed.
    bool Flush() override {
        if (!open_) return false;
        const wxLogNull quiet;
        return Succeeded(stream_.GetFile()->Flush());
    }

    bool Sync() override {
        if (!Flush()) return false;
        int synced;
        do {
            synced = fsync(fileno(stream_.GetFile()->fp()));
        } while (synced != 0 && errno == EINTR);
        return synced == 0;
    }

    bool Close() override {
        if (!open_) return false;
        const bool flushed = Flush();
        open_ = false;
        // fclose releases the stream even when it fails. wx would keep the
        // pointer and close it a second time from its destructor; the stream is
        // taken from it instead.
        return fclose(stream_.GetFile()->Detach()) == 0 && flushed;
    }

  private:
    // The file is unbuffered and opened for appending: its last `bytes` are
    // the ones just written.
    void TakeBack(size_t bytes) {
        const int fd = fileno(stream_.GetFile()->fp());
        struct stat info;
        if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) < bytes) return;
        if (ftruncate(fd, info.st_size - static_cast<off_t>(bytes)) != 0) return;
    }

    bool Succeeded(bool complete) {
        if (complete && stream_.IsOk()) return true;
        clearerr(stream_.GetFile()->fp());
        stream_.Reset();
        return false;
    }

    wxFFileOutputStream stream_;
    bool open_;
};

std::unique_ptr<WritableFile> WrapStream(FILE* file) {
    if (file == nullptr) return nullptr;
    auto stream = std::make_unique<StreamFile>(file);
    if (!stream->ok()) return nullptr;
    return stream;
}

FileStatus StatusOfStat(const struct stat& info) {
    FileStatus status;
    status.identity = static_cast<uint64_t>(info.st_ino);
    status.size = static_cast<uint64_t>(info.st_size);
    return status;
}

class PosixReadableFile final : public ReadableFile {
  public:
    explicit PosixReadableFile(int fd) : fd_(fd) {}
    ~PosixReadableFile() override { close(fd_); }

    bool Size(uint64_t* bytes) override {
        struct stat info;
        if (fstat(fd_, &info) != 0) return false;
        *bytes = static_cast<uint64_t>(info.st_size);
        return true;
    }

    bool Status(FileStatus* status) override {
        struct stat info;
        if (fstat(fd_, &info) != 0) return false;
        *status = StatusOfStat(info);
        return true;
    }

    // No file position to keep: a block read again after a step back is read
    // where it starts, in one call.
    bool ReadAt(uint64_t offset, char* buffer, size_t capacity, size_t* got) override {
        size_t done = 0;
        while (done < capacity) {
            if (offset + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
            const ssize_t read = pread(fd_, buffer + done, capacity - done,
                                       static_cast<off_t>(offset + done));
            if (read < 0 && errno == EINTR) continue;
            if (read < 0) return false;
            if (read == 0) break;
            done += static_cast<size_t>(read);
        }
        *got = done;
        return true;
    }

  private:
    int fd_;
};

// inotify on the directory itself, read without blocking. Events for the
// entries' contents are asked for only by a watch of writes: a Write appends
// to its own file, and the plug-in's watch would hear every one of them.
class InotifyWatch final : public DirectoryWatch {
  public:
    explicit InotifyWatch(int fd) : fd_(fd) {}
    ~InotifyWatch() override { close(fd_); }

    int descriptor() const override { return fd_; }

    bool Changed() override {
        if (broken_) return true;
        bool changed = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = read(fd_, events, sizeof events);
            if (got > 0) {
                // The directory went, or the kernel dropped the watch: no
                // event will come again.
                for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                    inotify_event event;
                    std::memcpy(&event, events + at, sizeof event);
                    if ((event.mask & ~static_cast<uint32_t>(IN_MODIFY)) != 0) changed = true;
                    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                        broken_ = true;
                    }
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
                }
                continue;
            }
            if (got < 0 && errno == EAGAIN) return changed;
            // An overflowed queue comes as an event; anything else, the end of
            // the file included, leaves the watch unable to tell.
            if (got < 0 && errno == EINTR) return true;
            broken_ = true;
            return true;
        }
    }

  private:
    int fd_;
    bool broken_ = false;
};

class DefaultEnv final : public Env {
  public:
    int64_t Now() override { return static_cast<int64_t>(time(nullptr)); }

    void SleepMilliseconds(int milliseconds) override { wxMilliSleep(milliseconds); }

    bool CurrentDirectory(std::string* path) override {
        std::string buffer(PATH_MAX, '\0');
        while (getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) return false;
            buffer.resize(buffer.size() * 2);
        }
        buffer.resize(buffer.find('\0'));
        *path = std::move(buffer);
        return true;
    }

    bool DirectoryExists(const std::string& path) override {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }

    FileType TypeOf(const std::string& path) override {
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) return FileType::kMissing;
        if (S_ISREG(info.st_mode)) return FileType::kRegular;
        if (S_ISDIR(info.st_mode)) return FileType::kDirectory;
        if (S_ISLNK(info.st_mode)) return FileType::kLink;
        return FileType::kOther;
    }

    bool ResolveLinks(const std::string& path, std::string* resolved) override {
        std::string current = path;
        // As many links as the kernel itself follows in one path.
        for (int hops = 0; hops < 40; ++hops) {
            struct stat info;
            if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
                *resolved = std::move(current);
                return true;
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t length = readlink(current.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<size_t>(length) >= target.size()) return false;
            target.resize(static_cast<size_t>(length));
            const size_t slash = current.rfind('/');
            if (target.empty() || target[0] == '/' || slash == std::string::npos) {
                current = std::move(target);
            } else {
                current = current.substr(0, slash + 1) + target;
            }
        }
        return false;
    }

    bool IsWritable(const std::string& path) override {
        return access(path.empty() ? "." : path.c_str(), W_OK) == 0;
    }

    bool CreateDirectory(const std::string& path) override {
        return mkdir(path.c_str(), 0777) == 0;
    }

    bool ListDirectory(const std::string& path,
                       const std::function<bool(std::string_view)>& visit) override {
        DIR* directory = opendir(path.c_str());
        if (directory == nullptr) return false;
        while (const dirent* entry = readdir(directory)) {
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
                continue;
            }
            if (!visit(name)) break;
        }
        closedir(directory);
        return true;
    }

    std::unique_ptr<DirectoryWatch> WatchDirectory(const std::string& path) override {
        return Watch(path, 0);
    }

    std::unique_ptr<DirectoryWatch> WatchDirectoryAndWrites(const std::string& path) override {
        return Watch(path, IN_MODIFY);
    }

    bool StatusOf(const std::string& path, FileStatus* status) override {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) return false;
        *status = StatusOfStat(info);
        return true;
    }

    bool RemoveFile(const std::string& path) override { return unlink(path.c_str()) == 0; }

    bool RenameFile(const std::string& from, const std::string& to) override {
        return rename(from.c_str(), to.c_str()) == 0;
    }

    bool SyncDirectory(const std::string& path) override {
        const int fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool synced = fsync(fd) == 0;
        close(fd);
        return synced;
    }

    bool FreeDiskSpace(const std::string& path, uint64_t* bytes) override {
        struct statvfs info;
        if (statvfs(path.c_str(), &info) != 0) return false;
        *bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
        return true;
    }

    std::unique_ptr<WritableFile> OpenAppendFile(const std::string& path) override {
        FILE* file = OpenStream(OpenRegular(path, O_WRONLY | O_CREAT | O_APPEND, 0666), "a");
        // Unbuffered: each line goes out in one write(2), and a failed write
        // leaves nothing behind in a buffer to resurface after the next line.
        if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
        return WrapStream(file);
    }

    std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string& path) override {
        return WrapStream(OpenStream(OpenRegular(path, O_WRONLY | O_TRUNC), "w"));
    }

    std::unique_ptr<WritableFile> CreateUniqueFile(const std::string& prefix,
                                                   std::string* path) override {
        // As mkstemp does, but with the mode a plain create gives (0666 less
        // the umask), since the file is renamed over one made that way.
        static const char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        static uint64_t sequence = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            uint64_t bits = (static_cast<uint64_t>(getpid()) << 32) ^
                            static_cast<uint64_t>(time(nullptr)) ^
                            (++sequence * 0x9E3779B97F4A7C15ull);
            std::string name = prefix;
            for (int i = 0; i < 6; ++i, bits /= 62) name += kLetters[bits % 62];
            const int fd =
                open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            std::unique_ptr<WritableFile> stream = WrapStream(OpenStream(fd, "w"));
            if (stream == nullptr) {
                if (fd >= 0) unlink(name.c_str());
                return nullptr;
            }
            *path = std::move(name);
            return stream;
        }
        return nullptr;
    }

    std::unique_ptr<ReadableFile> OpenReadableFile(const std::string& path) override {
        const int fd = OpenRegular(path, O_RDONLY);
        if (fd < 0) return nullptr;
        return std::make_unique<PosixReadableFile>(fd);
    }

    bool LastByte(const std::string& path, char* last) override {
        const int fd = OpenRegular(path, O_RDONLY);
        if (fd < 0) return false;
        struct stat info;
        const bool read =
            fstat(fd, &info) == 0 && info.st_size > 0 && pread(fd, last, 1, info.st_size - 1) == 1;
        close(fd);
        return read;
    }

    bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string* content) override {
        const int fd = OpenRegular(path, O_RDONLY);
        if (fd < 0) return false;
        struct stat info;
        // The size is checked before anything is allocated for it.
        if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) > maxBytes) {
            close(fd);
            return false;
        }
        std::string bytes;
        bytes.reserve(static_cast<size_t>(info.st_size));
        char buffer[8192];
        bool failed = false;
        for (;;) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed = true;
            if (got <= 0) break;
            // A file that grows while it is read is held to the same limit.
            if (bytes.size() + static_cast<size_t>(got) > maxBytes) {
                failed = true;
                break;
            }
            bytes.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        if (failed) return false;
        *content = std::move(bytes);
        return true;
    }

  private:
    static std::unique_ptr<DirectoryWatch> Watch(const std::string& path, uint32_t more) {
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return nullptr;
        constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
        if (inotify_add_watch(fd, path.c_str(), kEvents | more) < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return nullptr;
        }
        return std::make_unique<InotifyWatch>(fd);
    }
};

}  // namespace

Env& Env::Default() {
    static DefaultEnv env;
    return env;
}

}  // namespace logpi
