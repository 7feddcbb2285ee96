/*
 * Test fixtures over the real file system. TestEnv asks its fault hook before a real call; on a
 * fault the call is refused with errno set, otherwise it goes on to the default Env. Files it
 * opens come back wrapped, so that later writes, flushes, syncs and reads ask the same hook.
 * ScratchDirectory and ScopedTimeZone change process-wide state, the working directory and TZ, and
 * put it back on destruction, so nested objects must end in reverse order. The remaining helpers
 * read, write and list files directly, past the hook.
 */
#include "tests/test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace logpi::testing {
namespace {

void RemoveTree(const std::string& path) {
    struct stat info;
    // lstat does not follow symbolic links, so a link to a directory is unlinked below and its
    // target stays untouched.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* directory = opendir(path.c_str())) {
            while (const dirent* entry = readdir(directory)) {
                const std::string name = entry->d_name;
                // The directory lists itself and its parent; following either would recurse
                // without end or leave the tree.
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            closedir(directory);
        }
        // rmdir takes only an empty directory, hence the entries go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Fails a file's calls as the owning TestEnv's hook says. A failed write
// stores the first half of its bytes, as a disk that fills up mid-write does.
class FaultyFile final : public WritableFile {
  public:
    FaultyFile(TestEnv& env, std::string path, std::unique_ptr<WritableFile> file)
        : env_(env), path_(std::move(path)), file_(std::move(file)) {}
    bool Append(std::string_view bytes) override {
        if (env_.Fails(IoCall::kWrite, path_)) {
            // Halves round down: of 5 bytes 2 are stored, of 1 byte none.
            file_->Append(bytes.substr(0, bytes.size() / 2));
            return false;
        }
        return file_->Append(bytes);
    }
    bool Flush() override { return !env_.Fails(IoCall::kFlush, path_) && file_->Flush(); }
    bool Sync() override { return !env_.Fails(IoCall::kSync, path_) && file_->Sync(); }
    // Closing has no IoCall of its own, so the hook is not asked.
    bool Close() override { return file_->Close(); }

  private:
    // Held by reference: the TestEnv must outlive the files it opened. The hook is looked up at
    // each call, so a test may set or change it while a file is open.
    TestEnv& env_;
    std::string path_;
    std::unique_ptr<WritableFile> file_;
};

// Fails a file's reads as the owning TestEnv's hook says.
class FaultyReadableFile final : public ReadableFile {
  public:
    FaultyReadableFile(TestEnv& env, std::string path, std::unique_ptr<ReadableFile> file)
        : env_(env), path_(std::move(path)), file_(std::move(file)) {}
    // Size and Status pass straight through; only ReadAt can be made to fail.
    bool Size(uint64_t* bytes) override { return file_->Size(bytes); }
    bool Status(FileStatus* status) override { return file_->Status(status); }
    bool ReadAt(uint64_t offset, char* buffer, size_t capacity, size_t* got) override {
        return !env_.Fails(IoCall::kRead, path_) && file_->ReadAt(offset, buffer, capacity, got);
    }

  private:
    TestEnv& env_;
    std::string path_;
    std::unique_ptr<ReadableFile> file_;
};

}  // namespace

ScratchDirectory::ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/logpi-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the buffer must be writable and holds the real name
    // only after the call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    char previous[4096];
    // If this fails, previous_ stays empty and the destructor does not change directory.
    if (getcwd(previous, sizeof previous) != nullptr) previous_ = previous;
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

ScratchDirectory::~ScratchDirectory() {
    // Steps out first, so that the process is not left in a directory that has been removed.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) std::perror("chdir");
    RemoveTree(path_);
}

TestEnv::TestEnv() : EnvWrapper(Env::Default()) {}

// Returns true when the call is to fail, with errno holding the hook's value. Without a hook, or
// when it answers 0, errno is left alone.
bool TestEnv::Fails(IoCall call, const std::string& path) {
    if (!fault) return false;
    const int error = fault(call, path);
    if (error == 0) return false;
    errno = error;
    return true;
}

bool TestEnv::CreateDirectory(const std::string& path) {
    return !Fails(IoCall::kMkdir, path) && target().CreateDirectory(path);
}

std::unique_ptr<DirectoryWatch> TestEnv::WatchDirectory(const std::string& path) {
    return watchDirectories ? target().WatchDirectory(path) : nullptr;
}

bool TestEnv::ListDirectory(const std::string& path,
                            const std::function<bool(std::string_view)>& visit) {
    return !Fails(IoCall::kList, path) && target().ListDirectory(path, visit);
}

bool TestEnv::RemoveFile(const std::string& path) {
    if (Fails(IoCall::kRemove, path) || !target().RemoveFile(path)) return false;
    // Recorded only after a real removal and before onRemove runs, so that the callback already
    // finds the path in the list.
    removed.push_back(path);
    if (onRemove) onRemove(path);
    return true;
}

bool TestEnv::RenameFile(const std::string& from, const std::string& to) {
    // The hook is given the new name, not the old one.
    return !Fails(IoCall::kRename, to) && target().RenameFile(from, to);
}

bool TestEnv::SyncDirectory(const std::string& path) {
    return !Fails(IoCall::kSync, path) && target().SyncDirectory(path);
}

bool TestEnv::FreeDiskSpace(const std::string& path, uint64_t* bytes) {
    if (Fails(IoCall::kFreeSpace, path)) return false;
    // Read afresh at each call, so a figure raised in onRemove shows in the next query. A
    // kFreeSpace fault comes before it.
    if (freeSpace) {
        *bytes = *freeSpace;
        return true;
    }
    return target().FreeDiskSpace(path, bytes);
}

std::unique_ptr<WritableFile> TestEnv::OpenAppendFile(const std::string& path) {
    if (Fails(IoCall::kOpen, path)) return nullptr;
    // Returned unwrapped: kOpen faults apply to such a file, but write, flush and sync faults do
    // not.
    if (appendFile) return appendFile(path);
    std::unique_ptr<WritableFile> file = target().OpenAppendFile(path);
    if (file == nullptr) return nullptr;
    return std::make_unique<FaultyFile>(*this, path, std::move(file));
}

std::unique_ptr<WritableFile> TestEnv::OpenTruncatedFile(const std::string& path) {
    if (Fails(IoCall::kOpen, path)) return nullptr;
    std::unique_ptr<WritableFile> file = target().OpenTruncatedFile(path);
    if (file == nullptr) return nullptr;
    return std::make_unique<FaultyFile>(*this, path, std::move(file));
}

std::unique_ptr<WritableFile> TestEnv::CreateUniqueFile(const std::string& prefix,
                                                        std::string* path) {
    if (Fails(IoCall::kOpen, prefix)) return nullptr;
    std::unique_ptr<WritableFile> file = target().CreateUniqueFile(prefix, path);
    if (file == nullptr) return nullptr;
    // Later faults also go by the prefix, not by the name stored in *path.
    return std::make_unique<FaultyFile>(*this, prefix, std::move(file));
}

std::unique_ptr<ReadableFile> TestEnv::OpenReadableFile(const std::string& path) {
    if (Fails(IoCall::kOpen, path)) return nullptr;
    std::unique_ptr<ReadableFile> file = target().OpenReadableFile(path);
    if (file == nullptr) return nullptr;
    return std::make_unique<FaultyReadableFile>(*this, path, std::move(file));
}

bool TestEnv::ReadWholeFile(const std::string& path, size_t maxBytes, std::string* content) {
    return !Fails(IoCall::kRead, path) && target().ReadWholeFile(path, maxBytes, content);
}

bool TestEnv::LastByte(const std::string& path, char* last) {
    return !Fails(IoCall::kRead, path) && target().LastByte(path, last);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    // Copied before setenv, which may invalidate the pointer getenv gave. An unset TZ leaves
    // previous_ without a value, distinct from a TZ set to an empty string.
    if (const char* current = std::getenv("TZ")) previous_ = current;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (previous_) {
        setenv("TZ", previous_->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

// January 5, 2024 becomes tm_year 124, tm_mon 0, tm_mday 5. mktime carries fields beyond their
// range, so January 32 is February 1.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Negative lets mktime work out whether daylight saving time holds on that date.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local));
}

// A file that cannot be opened reads as an empty string, just as an empty one does; FileExists
// tells them apart.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool FileExists(const std::string& path) {
    struct stat info;
    // A symbolic link counts even when its target is missing, and so does a directory.
    return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListNames(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no particular order; sorting lets tests compare whole lists. A directory that
    // cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> NamesStartingWith(const std::string& directory,
                                           const std::string& prefix) {
    std::vector<std::string> names;
    for (const std::string& name : ListNames(directory)) {
        // compare stops at the end of a shorter name, so "ab" does not match the prefix "abc"; an
        // empty prefix matches every name.
        if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
    }
    return names;
}

double Slowdown() {
#if defined(LOGPI_EMULATED)
    return 20.0;
#elif defined(__SANITIZE_ADDRESS__)
    return 10.0;
#else
#if __has_include(<valgrind/valgrind.h>)
    // Asked at run time, since the same binary runs with or without valgrind; the other cases are
    // settled when compiling.
    if (RUNNING_ON_VALGRIND) return 20.0;
#endif
    return 1.0;
#endif
}

}  // namespace logpi::testing
