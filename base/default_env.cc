// The real clock and file system. Paths go to the C library as bytes: wxString
// would convert them through the locale's character set, and in the "C"
// locale of a host process a path with one non-ASCII byte becomes empty.
// The day file is written through wxFFileOutputStream over a FILE* opened here.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

#include "base/env.h"

namespace logpi {
namespace {

// A failed call loses its own bytes only: the error is cleared, so that the
// next line is tried again once the disk has room.
class StreamFile final : public WritableFile {
  public:
    explicit StreamFile(FILE* file) : stream_(file), open_(stream_.IsOk()) {}
    ~StreamFile() override { Close(); }

    bool ok() const { return open_; }

    bool Append(std::string_view bytes) override {
        if (!open_) return false;
        stream_.Write(bytes.data(), bytes.size());
        return Succeeded(stream_.LastWrite() == bytes.size());
    }

    bool Flush() override {
        if (!open_) return false;
        stream_.Sync();
        return Succeeded(true);
    }

    bool Sync() override {
        if (!Flush()) return false;
        return fsync(fileno(stream_.GetFile()->fp())) == 0;
    }

    bool Close() override {
        if (!open_) return false;
        const bool flushed = Flush();
        open_ = false;
        // fclose releases the stream even when it fails. wx would keep the
        // pointer, close it a second time from its destructor and tell the
        // host's standard error; the stream is taken from it instead.
        return fclose(stream_.GetFile()->Detach()) == 0 && flushed;
    }

  private:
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

class PosixReadableFile final : public ReadableFile {
  public:
    explicit PosixReadableFile(FILE* file) : file_(file) {}
    ~PosixReadableFile() override { fclose(file_); }

    bool Read(char* buffer, size_t capacity, size_t* got) override {
        const size_t read = fread(buffer, 1, capacity, file_);
        if (read == 0 && ferror(file_) != 0) return false;
        *got = read;
        return true;
    }

    bool SeekBack(size_t bytes) override {
        if (bytes == 0) return true;
        if (bytes > LONG_MAX) return false;
        return fseek(file_, -static_cast<long>(bytes), SEEK_CUR) == 0;
    }

  private:
    FILE* file_;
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
        FILE* file = fopen(path.c_str(), "a+e");
        // Unbuffered: each line goes out in one write(2), and a failed write
        // leaves nothing behind in a buffer to resurface after the next line.
        if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
        return WrapStream(file);
    }

    std::unique_ptr<WritableFile> OpenTruncatedFile(const std::string& path) override {
        return WrapStream(fopen(path.c_str(), "we"));
    }

    std::unique_ptr<ReadableFile> OpenReadableFile(const std::string& path) override {
        FILE* file = fopen(path.c_str(), "rbe");
        if (file == nullptr) return nullptr;
        return std::make_unique<PosixReadableFile>(file);
    }

    bool LastByte(const std::string& path, char* last) override {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat info;
        const bool read =
            fstat(fd, &info) == 0 && info.st_size > 0 && pread(fd, last, 1, info.st_size - 1) == 1;
        close(fd);
        return read;
    }

    bool ReadWholeFile(const std::string& path, std::string* content) override {
        FILE* file = fopen(path.c_str(), "rbe");
        if (file == nullptr) return false;
        std::string bytes;
        char buffer[8192];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
        const bool failed = ferror(file) != 0;
        fclose(file);
        if (failed) return false;
        *content = std::move(bytes);
        return true;
    }
};

}  // namespace

Env& Env::Default() {
    static DefaultEnv env;
    return env;
}

}  // namespace logpi
