// Where forwarding stands: the day file and the byte after the last entry the
// collector acknowledged, kept in a small text file that survives a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace logpi::forward {

struct Cursor {
    std::string dayFile;  // the name in the log directory
    uint64_t inode = 0;
    uint64_t size = 0;    // the file's size when the cursor was taken
    uint64_t offset = 0;  // of the byte after the last acknowledged entry
};

bool operator==(const Cursor& a, const Cursor& b);
inline bool operator!=(const Cursor& a, const Cursor& b) { return !(a == b); }

// The file's content for `cursor`.
std::string CursorText(const Cursor& cursor);
// The cursor in `text`; nothing when it is damaged.
std::optional<Cursor> ParseCursor(const std::string& text);

enum class LoadResult { kLoaded, kMissing, kDamaged, kUnreadable };

// Reads the cursor at `path`; `error` says why it is damaged or unreadable.
LoadResult LoadCursor(const std::string& path, Cursor* cursor, std::string* error);

// Replaces the file at `path` as a whole or not at all: a temporary file
// beside it, written and synced, renamed over it, and the folder synced.
// False with `error` (the old file then stands).
bool SaveCursor(const std::string& path, const Cursor& cursor, std::string* error);

// Whether a cursor can be saved beside `path` (its folder takes a new file).
bool CanSaveBeside(const std::string& path, std::string* error);

}  // namespace logpi::forward
