#include "host/forward/cursor.h"

#include <cerrno>
#include <cstring>
#include <memory>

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

}  // namespace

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

LoadResult LoadCursor(const std::string& path, Cursor* cursor, std::string* error, Env& env) {
    const std::unique_ptr<ReadableFile> file = env.OpenReadableFile(path);
    if (file == nullptr && errno == ENOENT) return LoadResult::kMissing;
    // One byte more than a cursor may hold tells a file that holds more.
    std::string text(kMaxCursorBytes + 1, '\0');
    size_t got = 0;
    if (file == nullptr || !file->ReadAt(0, &text[0], text.size(), &got)) {
        *error = "cannot read the state file " + path + ": " + std::strerror(errno);
        return LoadResult::kUnreadable;
    }
    text.resize(got);
    const std::optional<Cursor> parsed = ParseCursor(text);
    if (!parsed) {
        *error = "the state file " + path +
                 " is damaged; remove it to forward from the start, or repair it";
        return LoadResult::kDamaged;
    }
    *cursor = *parsed;
    return LoadResult::kLoaded;
}

bool SaveCursor(const std::string& path, const Cursor& cursor, std::string* error, Env& env) {
    const auto failed = [&](const char* what, int why) {
        *error = what + path + ": " + std::strerror(why);
        return false;
    };
    std::string temporary;
    const std::unique_ptr<WritableFile> file = env.CreateUniqueFile(path + ".", &temporary);
    if (file == nullptr) return failed("cannot save the state file ", errno);
    const bool written = file->Append(CursorText(cursor)) && file->Sync();
    const int writeError = errno;
    const bool closed = file->Close();
    if (!written || !closed) {
        failed("cannot save the state file ", written ? errno : writeError);
        env.RemoveFile(temporary);
        return false;
    }
    if (!env.RenameFile(temporary, path)) {
        failed("cannot save the state file ", errno);
        env.RemoveFile(temporary);
        return false;
    }
    if (!env.SyncDirectory(FolderOf(path))) {
        return failed("cannot sync the folder of the state file ", errno);
    }
    return true;
}

bool CanSaveBeside(const std::string& path, std::string* error, Env& env) {
    if (env.DirectoryExists(path)) {
        *error = "the state file " + path + " is a folder";
        return false;
    }
    // A trial file tells what permissions alone do not: a read-only mount, a
    // missing folder, a process that may override permissions.
    std::string trial;
    const std::unique_ptr<WritableFile> file = env.CreateUniqueFile(path + ".", &trial);
    if (file == nullptr) {
        *error = "cannot write the state file's folder " + FolderOf(path) + ": " +
                 std::strerror(errno);
        return false;
    }
    file->Close();
    env.RemoveFile(trial);
    return true;
}

}  // namespace logpi::forward
