// One line found by a read of the day files, as the reader hands it out.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace logpi::reader {

struct Entry {
    std::string module;
    int32_t level = 0;
    int64_t time = 0;
    std::string text;  // bytes as stored, valid UTF-8 or not
    // What a reader of the day files knows beyond the documents.
    std::optional<uint32_t> moduleId;
    std::string line;  // the day-file line as stored, when it was asked for
    int folder = 0;    // which of the folders read
    int dayFile = -1;  // which of the day files read; -1 unknown
    // Where the line lies in its day file: its first byte, and the byte after
    // its line feed (where the next line starts); the file's inode.
    uint64_t offset = 0;
    uint64_t end = 0;
    uint64_t inode = 0;
    // Shown with context: whether it matched, or came with a match.
    std::optional<bool> match;
};

// The entries of one day as the reader holds them: in blocks, so that a day
// of many entries never needs room for twice its count at once.
using EntryList = std::deque<Entry>;

}  // namespace logpi::reader
