// The scan of the day files of a time range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/local_day_clock.h"

namespace logpi {

class Env;
class ModuleDirectory;
class ReadableFile;
struct ParsedLine;
struct SearchReply;

// Where a search reads, and how it names the modules of what it finds.
struct SearchSource {
    Env& env;
    const std::string& directory;  // the log directory, ending in "/"
    const ModuleDirectory& modules;
};

// What a search asks for: the time range (inclusive, seconds since 1970) and
// the minimum level, compared as unsigned. The module is not filtered on:
// every module's lines are answered.
struct SearchFilter {
    int32_t start;
    int32_t end;
    int32_t level;
};

// Scans the day files whose names fall in the range, in the order the
// directory lists them, sends a document after every block with a match and
// a closing one at the end. Stops early when the requester refuses a
// document; sends nothing when the directory cannot be listed.
void WalkDayFiles(const SearchSource& source, const SearchFilter& filter, SearchReply& reply);

// The names the walk scans for `filter`, sorted as dates (letter case
// ignored, as the walk compares them), for readers that go through them one
// day at a time. False when the directory cannot be listed.
bool ListDayFilesInDateOrder(Env& env, const std::string& directory, const SearchFilter& filter,
                             std::vector<std::string>* names);
// The order of that list: whether day file `a` comes before `b`.
bool DayFileBefore(const std::string& a, const std::string& b);

// Told of each line a scan answers, in place of the documents: for a reader
// that wants the lines themselves. The level and the time range are tested by
// the scan, as for a document.
class DayLineReceiver {
  public:
    virtual ~DayLineReceiver() = default;
    // `line` is the line as stored, without its line feed, starting at byte
    // `offset` of the file; `parsed` points into it; `time` is what its
    // entry's Time would be. Valid only during the call. False ends the scan
    // after this line: a later Scan goes on with the next one.
    virtual bool Answered(std::string_view line, uint64_t offset, const ParsedLine& parsed,
                          int32_t time) = 0;
    // Bytes that every line it wants holds (none: no such bytes): the lines
    // without them are passed over unparsed.
    virtual std::string_view Needle() const { return {}; }
    // The first place in [from, end), a part of one block, that a line it
    // wants may hold; null when none: the lines before it are passed over
    // unparsed. The calls for a block come with `from` rising, `newBlock` on
    // its first. By default the first place that holds Needle().
    virtual const char* FindWanted(const char* from, const char* end, bool newBlock);
    // A line longer than the scan takes (see DayFileScan::TakeLinesUpTo,
    // without which nothing is told here) was passed over unread: the bytes
    // [offset, end) of the file, its line feed the last. False ends the scan
    // after it, as Answered does.
    virtual bool PassedOver(uint64_t /*offset*/, uint64_t /*end*/) { return true; }
    // A line that is not in the day-file form (no level searched for would
    // answer it) starts at byte `offset`. Told only of the lines the scan
    // parses: not of those FindWanted passes over.
    virtual void NotALine(uint64_t /*offset*/) {}
    // False when it reads only the level and the clock of what is answered:
    // a line in the writer's form is then read no further than the markers
    // that make it a line, and `parsed` holds no module id and no text. The
    // same lines are answered either way. Asked at the start of each Scan.
    virtual bool ReadsModuleAndText() const { return true; }
};

// One day file read as the walk reads it, in blocks of 65,536 bytes: a line
// longer than a block is passed over unparsed, unless the scan is told to
// take longer ones. The source must outlive the scan.
class DayFileScan {
  public:
    static constexpr size_t kBlockBytes = 65536;

    // Opens `name` in the source's directory; IsOpen() is false when the name
    // starts with no date or the file cannot be opened.
    DayFileScan(const SearchSource& source, const std::string& name);
    ~DayFileScan();
    DayFileScan(const DayFileScan&) = delete;
    DayFileScan& operator=(const DayFileScan&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // A read failed, and the file ended there.
    bool failed() const { return failed_; }
    // How far into the file the scan has read.
    uint64_t position() const { return position_; }
    // Where a later scan goes on: the first byte of the line after those
    // answered or passed over, or, inside a line longer than a block, the
    // byte after what was passed over of it (the line's first, when it is
    // longer than the scan takes or being gathered). A new scan of the same file
    // limited to begin there answers what this one would answer next.
    uint64_t nextLine() const {
        if (collecting_) return collectedFrom_;
        // Passed over from its start again, to be told of at its end.
        if (tooLongFrom_) return *tooLongFrom_;
        if (!skippingLongLine_) return position_ - carried_;
        // Limited, and not yet read: its `begin`.
        return position_ + 1 == begin_ ? begin_ : position_;
    }
    // The file scanned, for a reader that asks after it (its identity, its
    // size); null when it is not open.
    ReadableFile* file() const { return file_.get(); }

    // Limits the scans to the lines whose first byte lies in [begin, end) of
    // the file, for readers that split one file between several scans: the
    // parts of any split of the file, scanned in order, answer exactly what
    // one scan of the whole file does, with the same offsets. A line that
    // starts before `end` is taken whole; the scan ends at the first line
    // start at or past `end`, having read less than a block beyond `end`
    // (taking long lines: beyond the end of the line that starts before it).
    // Called before the first Scan.
    void Limit(uint64_t begin, uint64_t end);

    // Takes the lines of up to `bytes` (without the line feed) whole, for a
    // reader that wants them: a longer line is passed over, and told to a
    // receiver. It holds at most that much in memory beyond its block. The
    // plug-in's search never calls it. Called before the first Scan.
    void TakeLinesUpTo(size_t bytes) { longest_ = bytes; }

    // Adds the lines that pass `filter` to `reply` and sends a document after
    // every block with a match, up to the end of the file, reading what
    // reaches it meanwhile up to one block past its size at the call. A later
    // call goes on from there, with a line that was still being written.
    // False when the requester refused a document.
    bool Scan(const SearchFilter& filter, SearchReply& reply);
    // The same lines handed to `receiver`, without a document; false when it
    // ended the scan.
    bool Scan(const SearchFilter& filter, DayLineReceiver& receiver);

  private:
    // The blocks of the file: `take(line, offset)` for each whole line that
    // holds what `wanted` finds (every line when null), true when answered;
    // `passedOver(offset, end)` for a line longer than is taken;
    // `endBlock(answered)` after each block, false to stop.
    template <typename Take, typename PassedOver, typename EndBlock>
    bool ScanBlocks(DayLineReceiver* wanted, Take& take, PassedOver& passedOver,
                    EndBlock& endBlock);

    // Most lines of a file come from a few modules, often one after another.
    // The directory never drops an entry, so a name it returned stays valid.
    class NameCache {
      public:
        explicit NameCache(const ModuleDirectory& directory) : directory_(directory) {}
        const std::string& NameFor(uint32_t moduleId);

      private:
        const ModuleDirectory& directory_;
        uint32_t moduleId_ = 0;
        const std::string* name_ = nullptr;
    };

    const SearchSource& source_;
    std::unique_ptr<ReadableFile> file_;
    LocalDayClock clock_;
    NameCache names_;
    uint64_t position_ = 0;  // of the next byte to read
    // The start of a line that a short read ended inside, moved to the block's start.
    size_t carried_ = 0;
    // Inside a line longer than the block: its bytes are passed over up to its line feed.
    bool skippingLongLine_ = false;
    // And one longer than the scan takes (its first byte), to be told of at its end.
    std::optional<uint64_t> tooLongFrom_;
    size_t longest_ = 0;  // beyond the block: none taken
    // Inside a line longer than the block, no longer than `longest_`: its bytes so far.
    bool collecting_ = false;
    uint64_t collectedFrom_ = 0;
    std::string collected_;
    uint64_t end_ = UINT64_MAX;  // no line starting here or later is taken
    bool failed_ = false;
    char block_[kBlockBytes];
    // After the block, which keeps its alignment in the object: the line
    // searches run over it.
    uint64_t begin_ = 0;  // as limited
};

}  // namespace logpi
