// Every day file of one log folder, each read on from where it was left as
// it grows, whichever day it is of (a clock set back makes an older day
// grow), each read as the plug-in's walk reads it. Before it reads on in a
// file it checks that the file is the one it left: its identity, and the
// bytes just before where it stands. It reaches the folder only through the
// Env it is given, and never changes it.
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
#include "host/forward/cursor.h"
#include "host/reader/entry.h"
#include "host/reader/read_budget.h"
#include "modules/module_directory.h"
#include "search/day_file_walk.h"

namespace logpi::forward {

// What a watched folder hands out: an entry, or what happened to a day file.
struct FolderItem {
    enum class Kind {
        kEntry,
        kReplaced,   // another file took `dayFile`'s name: read from its start
        kTruncated,  // `dayFile` was cut (and maybe written again): read from its start
        kGap,        // the bytes [from, to) of `dayFile` were lost before they were read
        kLongLine,   // the line [from, to) of `dayFile` is longer than a line is sent with
    } kind = Kind::kEntry;
    // The day file once this item is taken; `after.dayFile` names the file
    // the item is of.
    SentFile after;
    // Grows each time a file is taken up anew (a new name, a file replaced or
    // truncated): a mark of an older generation says nothing of the file now.
    uint64_t generation = 0;
    // kGap: the file is gone, and leaves the folder's record.
    bool removed = false;
    // kReplaced, kTruncated, kGap: found where the record given to Start
    // was taken up, not while reading.
    bool resumed = false;
    // kEntry: its time, level, module (named), its whole text as the device
    // stored it (zero bytes and all) and where it lies.
    reader::Entry entry;
    uint16_t hour = 0, minute = 0, second = 0;  // as the line has them
    // kGap, and kReplaced or kTruncated when bytes were never read; kLongLine:
    // the line, its line feed included.
    uint64_t from = 0, to = 0;
};

class WatchedFolder {
  public:
    // `directory` ends in "/". `env` and `modules` must outlive it; give a
    // reader's environment (ReadOnlyEnv). Only the lines a search for
    // `filter` answers are entries. `problem` hears what cannot be read,
    // once until it can be read again, and each line too long to be sent.
    WatchedFolder(Env& env, std::string directory, const ModuleDirectory& modules,
                  const SearchFilter& filter,
                  std::function<void(const std::string& message)> problem);
    ~WatchedFolder();
    WatchedFolder(const WatchedFolder&) = delete;
    WatchedFolder& operator=(const WatchedFolder&) = delete;

    // Watches the folder and stands where `from` says. False with `error`
    // when the folder cannot be listed (Read then lists it again). Called
    // once, before Read.
    bool Start(const ForwardState& from, std::string* error);

    // Appends up to `max` items of what the day files gained, and moves past
    // them: fewer when no more are there yet, or once the entries' texts
    // (each with its line feed) hold `maxBytes`. The files are read in date
    // order, each from where it was left. A file that cannot be read is
    // tried again by the next call.
    void Read(size_t max, size_t maxBytes, std::vector<FolderItem>* out);

    // Each day file known, and how far it was read, in date order.
    std::vector<SentFile> Files() const;
    // Whether `dayFile` is still known: not seen gone from the folder.
    bool Knows(const std::string& dayFile) const { return files_.count(dayFile) > 0; }

    // Readable when the folder may have news; -1 when it is not watched.
    int descriptor() const;

  private:
    using Budget = reader::ReadBudget;
    class Taker;
    struct File {
        uint64_t identity = 0;  // 0: not opened yet
        uint64_t size = 0;      // when last seen
        uint64_t offset = 0;    // where reading goes on
        std::optional<uint64_t> hash;  // of the bytes before `offset`
        uint64_t generation = 0;
        uint64_t version = 0;  // raised each time the file is read again from its start
        bool check = false;  // taken from a saved record: checked when first opened
        std::optional<Tally> tally;  // of the bytes before `offset`; none: to be counted
    };
    using FileMap = std::map<std::string, File, bool (*)(const std::string&, const std::string&)>;

    // The folder's day files in date order; false when it cannot be listed.
    bool ListNames(std::vector<std::string>* names);
    // Takes in the day files among `names` not known yet, to be read from their start.
    void Add(const std::vector<std::string>& names);
    bool List(Budget& budget, std::vector<FolderItem>* out, std::string* why);
    // Reads what `name` gained; false when the budget ran out.
    bool ReadFile(const std::string& name, File& file, Budget& budget,
                  std::vector<FolderItem>* out);
    // Whether the open file is the one `file` left.
    bool SameFile(DayFileScan& scan, const FileStatus& opened, const File& file,
                  FolderItem::Kind* kind);
    SentFile Mark(const std::string& name, const File& file) const;
    // The tally of `name` up to `offset`, counted from its start: for a
    // record that held none. Nothing when it cannot be read.
    std::optional<Tally> Recounted(const std::string& name, uint64_t offset);
    void Problem(const std::string& what, const std::string& message);
    void Solved(const std::string& what) { failing_.erase(what); }

    Env& env_;
    const std::string directory_;
    const SearchSource source_;
    const SearchFilter filter_;
    const std::function<void(const std::string&)> problem_;
    std::unique_ptr<DirectoryWatch> watch_;
    bool relist_ = true;
    bool more_ = true;      // the last read ran out of budget
    int64_t listedAt_ = 0;  // Env::Now() of the last listing
    uint64_t generations_ = 0;
    FileMap files_;
    // The version a day file seen gone takes when its name comes back: a
    // new file may get the inode of the old one.
    std::map<std::string, uint64_t> retired_;
    std::set<std::string> failing_;
};

// The hash of the up to kCheckedBytes bytes of `file` before `offset`;
// nothing when they cannot be read.
std::optional<uint64_t> HashBefore(ReadableFile& file, uint64_t offset);

}  // namespace logpi::forward
