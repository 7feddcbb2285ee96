#include "host/forward/cursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace logpi::forward {
namespace {

constexpr const char* kHeader = "logcore forward cursor 1\n";
constexpr size_t kMaxCursorBytes = 4096;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReadNumber(const std::string& text, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t next = number * 10 + static_cast<uint64_t>(c - '0');
        if (next / 10 != number) return false;
        number = next;
    }
    *value = number;
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

}  // namespace

bool operator==(const Cursor& a, const Cursor& b) {
    return a.dayFile == b.dayFile && a.inode == b.inode && a.size == b.size &&
           a.offset == b.offset;
}

std::string CursorText(const Cursor& cursor) {
    return std::string(kHeader) + "file=" + cursor.dayFile + "\ninode=" +
           std::to_string(cursor.inode) + "\nsize=" + std::to_string(cursor.size) +
           "\noffset=" + std::to_string(cursor.offset) + "\n";
}

std::optional<Cursor> ParseCursor(const std::string& text) {
    const std::string header = kHeader;
    if (text.compare(0, header.size(), header) != 0) return std::nullopt;
    Cursor cursor;
    bool seen[4] = {false, false, false, false};
    size_t at = header.size();
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return std::nullopt;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "file" && !seen[0]) {
            if (value.empty() || value.find('/') != std::string::npos || value == "." ||
                value == "..") {
                return std::nullopt;
            }
            cursor.dayFile = value;
            seen[0] = true;
        } else if (key == "inode" && !seen[1] && ReadNumber(value, &cursor.inode)) {
            seen[1] = true;
        } else if (key == "size" && !seen[2] && ReadNumber(value, &cursor.size)) {
            seen[2] = true;
        } else if (key == "offset" && !seen[3] && ReadNumber(value, &cursor.offset)) {
            seen[3] = true;
        } else {
            return std::nullopt;
        }
    }
    if (!(seen[0] && seen[1] && seen[2] && seen[3]) || cursor.offset > cursor.size) {
        return std::nullopt;
    }
    return cursor;
}

LoadResult LoadCursor(const std::string& path, Cursor* cursor, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return LoadResult::kMissing;
        *error = "cannot read the state file " + path + ": " + std::strerror(errno);
        return LoadResult::kUnreadable;
    }
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = "cannot read the state file " + path + ": " + std::strerror(errno);
            close(fd);
            return LoadResult::kUnreadable;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() > kMaxCursorBytes) break;
    }
    close(fd);
    const std::optional<Cursor> parsed = ParseCursor(text);
    if (!parsed) {
        *error = "the state file " + path +
                 " is damaged; remove it to forward from the start, or repair it";
        return LoadResult::kDamaged;
    }
    *cursor = *parsed;
    return LoadResult::kLoaded;
}

bool SaveCursor(const std::string& path, const Cursor& cursor, std::string* error) {
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot save the state file " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = WriteAll(fd, CursorText(cursor)) && fsync(fd) == 0;
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        *error = "cannot save the state file " + path + ": " +
                 std::strerror(written ? errno : writeError);
        unlink(name.data());
        return false;
    }
    if (rename(name.data(), path.c_str()) != 0) {
        *error = "cannot save the state file " + path + ": " + std::strerror(errno);
        unlink(name.data());
        return false;
    }
    if (!SyncFolder(FolderOf(path))) {
        *error = "cannot sync the folder of the state file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool CanSaveBeside(const std::string& path, std::string* error) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = "the state file " + path + " is a folder";
        return false;
    }
    // A trial file tells what permissions alone do not: a read-only mount, a
    // missing folder, a process that may override permissions.
    std::string pattern = path + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot write the state file's folder " + FolderOf(path) + ": " +
                 std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(name.data());
    return true;
}

}  // namespace logpi::forward
