// Where forwarding stands: for every day file of the folder, which file it
// was and how far the collector acknowledged it, kept in a small text file
// that survives a crash, read and written through an Env.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "host/reader/folder_tail.h"

namespace logpi::forward {

using reader::Cursor;

// The bytes a day file's cursor checks before its offset.
constexpr size_t kCheckedBytes = 64;

// The hash of the empty range: what stands before offset 0.
constexpr uint64_t kEmptyHash = 0xcbf29ce484222325u;

// Extends `hash` (kEmptyHash to begin) by `size` bytes.
uint64_t HashBytes(uint64_t hash, const char* bytes, size_t size);

// A hash in 16 lowercase hex digits.
std::string HashHex(uint64_t hash);

// What a day file holds before an offset, as its manifest tells the centre:
// counted as the file is read, so a manifest needs no read of its own.
struct Tally {
    uint64_t entries = 0;    // lines sent as entries
    uint64_t skipped = 0;    // bytes of the lines that are no entries (damaged, too long)
    uint64_t hash = kEmptyHash;  // of every byte before the offset
};

bool operator==(const Tally& a, const Tally& b);

// How far one day file was forwarded.
struct SentFile {
    std::string dayFile;  // the name in the log directory
    uint64_t inode = 0;   // 0: not known
    uint64_t size = 0;    // when last seen
    uint64_t offset = 0;  // of the byte after the last entry acknowledged
    // Of the up to kCheckedBytes bytes before `offset`; without it (a cursor
    // of version 1) the file's bytes are taken on trust.
    std::optional<uint64_t> hash;
    // Raised each time the file is forwarded again from its start: with the
    // inode, the file's identity at the collector (a state file before
    // version 3 holds none, and reads as 0).
    uint64_t version = 0;
    // Of the bytes before `offset`; none when the state file held none (it
    // is then counted again from the file's start).
    std::optional<Tally> tally;
};

bool operator==(const SentFile& a, const SentFile& b);
inline bool operator!=(const SentFile& a, const SentFile& b) { return !(a == b); }

struct ForwardState {
    // Version 1 held one position: the files before `single` count as sent,
    // and `files` is empty.
    std::optional<Cursor> single;
    std::vector<SentFile> files;  // in date order
    int64_t acknowledgedAt = 0;   // Env::Now() of the last acknowledgement; 0: none
    uint64_t reconnects = 0;      // sessions opened again after one was lost
    uint64_t gaps = 0;            // gap messages acknowledged
};

bool operator==(const ForwardState& a, const ForwardState& b);

// The text of a one-file cursor (version 1), and the cursor in such a text.
std::string CursorText(const Cursor& cursor);
std::optional<Cursor> ParseCursor(const std::string& text);

// The file's content for `state` (version 3; a state read from version 1 is
// written as such).
std::string StateText(const ForwardState& state);
// The state in `text`, of any version; nothing when it is damaged.
std::optional<ForwardState> ParseState(const std::string& text);

enum class LoadResult { kLoaded, kMissing, kDamaged, kUnreadable };

// Reads the state at `path`; `error` says why it is damaged or unreadable.
LoadResult LoadState(const std::string& path, ForwardState* state, std::string* error,
                     Env& env = Env::Default());

// Replaces the file at `path` as a whole or not at all: a temporary file
// beside it, written and synced, renamed over it, and the folder synced.
// False with `error` (the old file then stands).
bool SaveState(const std::string& path, const ForwardState& state, std::string* error,
               Env& env = Env::Default());

// Whether a cursor can be saved beside `path` (its folder takes a new file).
bool CanSaveBeside(const std::string& path, std::string* error, Env& env = Env::Default());

}  // namespace logpi::forward
