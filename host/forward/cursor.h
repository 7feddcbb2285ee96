// Where forwarding stands, the reader's tail cursor: the day file and the
// byte after the last entry the collector acknowledged, kept in a small text
// file that survives a crash, read and written through an Env.
#pragma once

#include <optional>
#include <string>

#include "base/env.h"
#include "host/reader/folder_tail.h"

namespace logpi::forward {

using reader::Cursor;

// The file's content for `cursor`.
std::string CursorText(const Cursor& cursor);
// The cursor in `text`; nothing when it is damaged.
std::optional<Cursor> ParseCursor(const std::string& text);

enum class LoadResult { kLoaded, kMissing, kDamaged, kUnreadable };

// Reads the cursor at `path`; `error` says why it is damaged or unreadable.
LoadResult LoadCursor(const std::string& path, Cursor* cursor, std::string* error,
                      Env& env = Env::Default());

// Replaces the file at `path` as a whole or not at all: a temporary file
// beside it, written and synced, renamed over it, and the folder synced.
// False with `error` (the old file then stands).
bool SaveCursor(const std::string& path, const Cursor& cursor, std::string* error,
                Env& env = Env::Default());

// Whether a cursor can be saved beside `path` (its folder takes a new file).
bool CanSaveBeside(const std::string& path, std::string* error, Env& env = Env::Default());

}  // namespace logpi::forward
