// Follows one log folder as it grows: its day files in date order, each read
// as the plug-in's walk reads it (its long-line rule, its parser, its day
// clock), from a position that can be kept outside the process and taken up
// again: for the readers that follow a folder or forward it. It reaches the
// folder only through the Env it is given, and never changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/env.h"
#include "host/reader/entry.h"
#include "host/reader/read_budget.h"
#include "host/reader/zone_clock.h"
#include "modules/module_directory.h"
#include "search/day_file_walk.h"

namespace logpi::reader {

// The longest line the host's readers take whole, without its line feed: a
// longer one is passed over and named. The plug-in's own search takes none
// longer than its 65,536-byte block.
constexpr size_t kLongestLine = size_t{1} << 20;
// What a reader says of such a line: the line of `bytes` at `offset` of
// `path`, `how` saying how they were counted when not as stored.
std::string LongLineProblem(const std::string& path, uint64_t offset, uint64_t bytes,
                            const std::string& how = "");

// Where a tail stands: a day file, which file it was (another that takes its
// name has another identity), and the byte after the last line taken.
struct Cursor {
    std::string dayFile;  // the name in the log directory
    uint64_t inode = 0;   // 0: not known
    uint64_t size = 0;    // the file's size when the cursor was taken
    uint64_t offset = 0;  // of the byte after the last line taken
};

bool operator==(const Cursor& a, const Cursor& b);
inline bool operator!=(const Cursor& a, const Cursor& b) { return !(a == b); }

// What a tail hands out: an entry, or what happened to the folder on its way.
struct TailItem {
    enum class Kind {
        kEntry,
        kNewDay,     // reading went on to the day file `dayFile`, from its start
        kReplaced,   // another file took `dayFile`'s name: read from its start
                     // (none when it starts with what was read: read on)
        kTruncated,  // `dayFile` became shorter than what was read of it: read again from its start
        kGap,        // the bytes [from, to) of `dayFile` were removed before they were read
        kLongLine,   // the line [from, to) of `dayFile` is longer than kLongestLine: not read
    } kind = Kind::kEntry;
    Cursor after;         // where the tail stands once this item is taken
    std::string dayFile;  // the name of the day file the item is of
    // kReplaced, kTruncated: found where the position given to Start was
    // taken up, not while reading.
    bool resumed = false;
    // kEntry: its time, level, module (named), text, the line when kept, and
    // where it lies in its file; `folder` and `dayFile` are the caller's.
    Entry entry;
    uint16_t hour = 0, minute = 0, second = 0;  // as the line has them
    // kGap: `to` is the file's size when it was last seen. kLongLine: `to` is
    // the byte after its line feed.
    uint64_t from = 0, to = 0;
};

class FolderTail {
  public:
    // `directory` ends in "/". The walk pauses between blocks in the plug-in's
    // environment: give a reader's (ReadOnlyEnv). `env` and `modules` must
    // outlive the tail. Only the lines a search for `filter` answers are
    // entries; `keepLines` keeps each entry's line as stored. `problem` hears
    // what cannot be read (the folder's listing, a day file), once until it
    // can be read again, and each line longer than kLongestLine.
    FolderTail(Env& env, std::string directory, const ModuleDirectory& modules,
               const SearchFilter& filter, bool keepLines,
               std::function<void(const std::string& message)> problem);
    ~FolderTail();
    FolderTail(const FolderTail&) = delete;
    FolderTail& operator=(const FolderTail&) = delete;

    // The clock times of the folder are local to `zone` (see FolderSpec),
    // which must outlive the tail; null: the process's. Before Start.
    void InZone(const ZoneClock* zone);

    // Hears the names of the folder that are passed over as no day files
    // (NotADayFile), each once; without it `problem` does. Before Start.
    void OnPassedOver(std::function<void(const std::string& message)> note) {
        passedOver_ = std::move(note);
    }

    // Watches the folder and stands after `from`, or before the first line
    // without it. False with `error` when the folder cannot be listed (Read
    // then lists it again). Called once, before Read.
    bool Start(const std::optional<Cursor>& from, std::string* error);

    // Appends up to `max` items that follow the position, and moves past
    // them: fewer when no more are there yet, or once the entries' texts (each
    // with its line feed) hold `maxBytes`. A day file read to its end is left
    // for the next one only when there is one; a file that cannot be read
    // holds the tail where it stands, and is tried again by the next call.
    void Read(size_t max, size_t maxBytes, std::vector<TailItem>* out);

    // Where the tail stands; nothing before it met any day file.
    std::optional<Cursor> Position() const;

    // Readable when the folder may have news (bytes written, files added or
    // removed); Read takes them in. -1 when the folder is not watched (see
    // watched()): then Read now and then.
    int descriptor() const;
    // Whether Start could watch the folder, and if not, the errno of why.
    bool watched() const { return watch_ != nullptr; }
    int watchError() const { return watchError_; }

  private:
    class Taker;
    using Budget = ReadBudget;

    // Lists the folder's day files with their sizes; false with `why` when
    // it cannot be listed.
    bool List(std::string* why);
    // Opens the file at the position and stands where it says; false when it
    // cannot be opened now.
    bool TakeUp(Budget& budget, std::vector<TailItem>* out);
    // Reads the open file to its end; false when the budget ran out or a
    // read failed.
    bool ReadToEnd(Budget& budget, std::vector<TailItem>* out);
    // At the end of the open file: true when it was replaced or truncated,
    // and is now open again: from its start, or after what was read when the
    // replacement starts with the same bytes (a copy renamed over it).
    bool Renewed(Budget& budget, std::vector<TailItem>* out);
    // Goes on to the next day file, if there is one.
    bool MoveOn(Budget& budget, std::vector<TailItem>* out);
    std::unique_ptr<DayFileScan> Open(const std::string& name, FileStatus* status);
    Cursor Here() const;
    void Event(TailItem::Kind kind, const std::string& name, Budget& budget,
               std::vector<TailItem>* out);
    void Gap(const std::string& name, uint64_t from, uint64_t to, Budget& budget,
             std::vector<TailItem>* out);
    void Problem(const std::string& what, const std::string& message);
    void Solved(const std::string& what) { failing_.erase(what); }

    Env& env_;
    const std::string directory_;
    const SearchSource source_;
    SearchFilter filter_;
    const bool keepLines_;
    const ZoneClock* zone_ = nullptr;
    // The range asked for, where the walk reads the days around it.
    int32_t start_ = 0, end_ = INT32_MAX;
    const std::function<void(const std::string&)> problem_;
    std::function<void(const std::string&)> passedOver_;
    std::set<std::string> passedOverNamed_;
    std::unique_ptr<DirectoryWatch> watch_;
    int watchError_ = 0;
    bool relist_ = true;
    int64_t listedAt_ = 0;  // Env::Now() of the last listing
    // The names of the last listing, in date order.
    std::vector<std::string> listed_;
    // The day files listed after the position and not yet reached, with
    // their sizes when last seen: one that goes before it is reached is a gap.
    std::map<std::string, uint64_t, bool (*)(const std::string&, const std::string&)> ahead_;
    std::set<std::string> failing_;

    // The position: a day file, and its scan once it is open.
    std::string name_;
    uint64_t identity_ = 0;
    uint64_t size_ = 0;
    uint64_t offset_ = 0;  // where the scan goes on, while none is open
    std::unique_ptr<DayFileScan> scan_;
    bool takeUp_ = false;    // the position is yet to be opened
    bool resuming_ = false;  // and it is the one given to Start
};

}  // namespace logpi::reader
