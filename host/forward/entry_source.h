// The entries of one log folder in the order they were written, each with the
// place in its day file just after it, read without changing the folder: the
// plug-in's own day-file listing, line parser and local-time conversion.
// Forwarding knows the reading code through this file alone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/documents.h"
#include "host/forward/cursor.h"

namespace logpi::forward {

// One entry, or a gap: bytes of a day file removed before they were read.
struct SourceItem {
    enum class Kind { kEntry, kGap } kind = Kind::kEntry;
    Cursor after;  // where reading stands once this item is taken
    std::string day;  // "YYYYMMDD" of the day file
    // An entry:
    int64_t time = 0;
    uint16_t hour = 0, minute = 0, second = 0;
    int32_t level = 0;
    uint32_t moduleId = 0;
    std::string moduleName;  // empty when the module has no name
    std::string text;
    // A gap: the bytes `gapFrom` to `gapTo` (its size when last seen) of `gapFile`.
    std::string gapFile;
    uint64_t gapFrom = 0, gapTo = 0;
};

// The log directory (ending in "/") of the plug-in's working directory
// `workingDirectory`, found without writing.
std::string LogDirectoryOfWorkingDirectory(const std::string& workingDirectory);

class EntrySource {
  public:
    // `logDirectory` ends in "/". Entries before `since` (seconds since
    // 1970) are passed over, as a search from `since` would; `note` hears
    // what the reading notices on its way (a replaced or truncated file).
    EntrySource(std::string logDirectory, const std::vector<reader::ModuleName>& modules, int32_t since,
                std::function<void(const std::string&)> note);
    ~EntrySource();
    EntrySource(const EntrySource&) = delete;
    EntrySource& operator=(const EntrySource&) = delete;

    // Stands after `cursor`, or before the first entry without one. False
    // with `error` when the folder cannot be read.
    bool Start(const std::optional<Cursor>& cursor, std::string* error);

    // Appends up to `max` items that follow the position, and moves past
    // them; fewer when no more are there yet, or once their texts hold
    // `maxBytes`.
    void Read(size_t max, size_t maxBytes, std::vector<SourceItem>* out);

    // Where reading stands; nothing before any day file was found.
    std::optional<Cursor> Position() const;

    // Readable when the folder changed; read it empty with Drain. -1 when the
    // folder cannot be watched (then poll).
    int descriptor() const;
    void Drain();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace logpi::forward
