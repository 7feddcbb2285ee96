// An entry's identity: which line of which day file of which folder it is,
// in words that any reading of that folder understands, whatever folders are
// read beside it. Permalinks, cursors, context and following all name
// entries by it; its text is printable and safe to pass through a shell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "host/reader/entry.h"

namespace logpi::reader {

struct EntryId {
    std::string folder;   // the folder's label
    std::string dayFile;  // the day file's name within the folder, "20270101.txt"
    uint64_t offset = 0;  // the line's first byte in it
    // The time the entry carries: where it stands among the others in time
    // order, also once its file is gone.
    int64_t time = 0;
    // Of the file's first bytes (FileMarkOf): another file that took the
    // name is told apart, a byte-for-byte copy is not.
    uint32_t fileMark = 0;
};

bool operator==(const EntryId& a, const EntryId& b);

// "LABEL:DAYFILE:OFFSET:TIME:MARK", MARK in 8 hex digits; a byte of the label
// or the name outside letters, digits, '.', '_', '/' and an inner '-' is
// written %XX.
std::string EntryIdText(const EntryId& id);
// EntryIdText in two parts, for the many entries of one file: what they
// share, "LABEL:DAYFILE:", and what each adds after it, "OFFSET:TIME:MARK".
std::string EntryIdFileText(const std::string& folder, const std::string& dayFile);
std::string EntryIdLineText(uint64_t offset, int64_t time, uint32_t fileMark);
// The same written at `into`, which has room for kEntryIdLineRoom bytes;
// returns the byte after it.
inline constexpr size_t kEntryIdLineRoom = 64;
char* PutEntryIdLine(char* into, uint64_t offset, int64_t time, uint32_t fileMark);
// The identity EntryIdText wrote; nullopt for any other text.
std::optional<EntryId> ParseEntryId(std::string_view text);

// The mark of the file at `path`: of its first line, at most 256 bytes of it.
// Nullopt when the file cannot be read.
std::optional<uint32_t> FileMarkOf(Env& env, const std::string& path);

// Names the entries of a reading: each Entry::folder by `labels`, each
// Entry::dayFile by its path in `dayFiles`. The mark of each file is read
// once per path and inode. Not shared between threads.
class EntryNamer {
  public:
    EntryNamer(Env& env, std::vector<std::string> labels,
               const std::vector<std::string>* dayFiles);

    // Nullopt for an entry whose folder or day file is not known.
    std::optional<EntryId> IdOf(const Entry& entry);
    std::optional<EntryId> IdOf(const Entry& entry, const std::vector<std::string>& dayFiles);
    // Of an entry of the day file at `path`.
    std::optional<EntryId> IdAt(const Entry& entry, const std::string& path);

  private:
    Env& env_;
    std::vector<std::string> labels_;
    const std::vector<std::string>* dayFiles_;
    std::map<std::pair<std::string, uint64_t>, uint32_t> marks_;
};

// Where an entry stands in the order the readings hand entries out: by the
// date of its day file, then by time, then by folder (its place among those
// read), then by day file and place in it.
struct OrderKey {
    std::string date;
    int64_t time;
    size_t folder;
    std::string dayFile;
    uint64_t offset;
};
bool operator<(const OrderKey& a, const OrderKey& b);

}  // namespace logpi::reader

namespace logpi::reader {

// The key of an identity whose folder is the `folder`-th of those read.
OrderKey KeyOf(const EntryId& id, size_t folder);

}  // namespace logpi::reader
