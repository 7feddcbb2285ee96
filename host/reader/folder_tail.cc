/*
 * Follows a folder of day files: Read hands out new entries, and events for what happened to the
 * files, until its budget is spent or nothing more is there. One scan, scan_, is kept at a time.
 * Each round takes up a remembered place if takeUp_ is set, reads to the end, checks whether the
 * name now leads to another or a shortened file, then moves on to the next listed day. Work that
 * stops halfway keeps its state for the next Read. Each item carries the cursor to resume after
 * it. Call InZone, if needed, before Start, and Start before Read.
 */
#include "host/reader/folder_tail.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/reader/day_file_name.h"
#include "host/reader/escaped_text.h"
#include "search/log_line_parser.h"

namespace logpi::reader {
namespace {

// Whether the first `length` bytes of two files are the same: a day file
// written anew beside its name and renamed over it holds what was read of
// the old one, then more.
bool SameStart(ReadableFile& a, ReadableFile& b, uint64_t length) {
    char left[4096], right[4096];
    for (uint64_t at = 0; at < length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof left, length - at));
        size_t gotLeft = 0, gotRight = 0;
        // A short read counts as a difference, so a file that shrinks meanwhile is not taken for a
        // continuation. A `length` of 0 compares nothing and gives true.
        if (!a.ReadAt(at, left, want, &gotLeft) || !b.ReadAt(at, right, want, &gotRight) ||
            gotLeft != want || gotRight != want || std::memcmp(left, right, want) != 0) {
            return false;
        }
        at += want;
    }
    return true;
}

}  // namespace

bool operator==(const Cursor& a, const Cursor& b) {
    return a.dayFile == b.dayFile && a.inode == b.inode && a.size == b.size && a.offset == b.offset;
}

std::string LongLineProblem(const std::string& path, uint64_t offset, uint64_t bytes,
                            const std::string& how) {
    return path + ": the line at byte " + std::to_string(offset) + " holds " +
           std::to_string(bytes) + " bytes" + how + ", more than the " +
           std::to_string(kLongestLine) + " a line may hold to be read; left out";
}

// Makes the lines the walk answers into items, until the budget is spent.
class FolderTail::Taker final : public DayLineReceiver {
  public:
    Taker(const FolderTail& tail, Budget& budget, std::vector<TailItem>* out)
        : tail_(tail), budget_(budget), out_(out) {}

    bool Answered(std::string_view line, uint64_t offset, const ParsedLine& parsed,
                  int32_t time) override {
        // With a zone set, the time passed in is replaced by one worked out from the date in the
        // name and the line's clock: "20270101.txt" gives 2027, 1 and 1.
        if (tail_.zone_ != nullptr) {
            const std::string& name = tail_.name_;
            time = name.size() < 8 ? -1
                                   : tail_.zone_->SecondsOf(std::atoi(name.substr(0, 4).c_str()),
                                                            std::atoi(name.substr(4, 2).c_str()),
                                                            std::atoi(name.substr(6, 2).c_str()),
                                                            parsed.hour, parsed.minute,
                                                            parsed.second);
            // Drops lines that only the widened filter of InZone let through. They cost no budget,
            // and the scan goes on while some is left.
            if (time < tail_.start_ || time > tail_.end_) return budget_.left();
        }
        TailItem item;
        Entry& entry = item.entry;
        entry.text.assign(ShownText(line, parsed.text, &shown_));
        entry.module = tail_.source_.modules.NameFor(static_cast<int32_t>(parsed.moduleId));
        entry.level = parsed.level;
        entry.time = time;
        entry.moduleId = parsed.moduleId;
        if (tail_.keepLines_) entry.line.assign(line.data(), line.size());
        entry.offset = offset;
        // One more than the line's length, for its newline: a line of 20 bytes at byte 100 ends at
        // 121, where the next begins.
        entry.end = offset + line.size() + 1;
        entry.inode = tail_.identity_;
        item.hour = parsed.hour;
        item.minute = parsed.minute;
        item.second = parsed.second;
        item.dayFile = tail_.name_;
        // The file may have grown since size_ was taken; the larger of the two keeps a cursor's
        // size from falling below its offset.
        item.after =
            Cursor{tail_.name_, tail_.identity_, std::max(tail_.size_, entry.end), entry.end};
        budget_.Took(entry.text.size() + 1);
        out_->push_back(std::move(item));
        return budget_.left();
    }

    bool PassedOver(uint64_t offset, uint64_t end) override {
        return LongLine(offset, end);
    }

  private:
    // The line [offset, end) is told of in place of an entry.
    bool LongLine(uint64_t offset, uint64_t end) {
        if (tail_.problem_) {
            tail_.problem_(
                LongLineProblem(tail_.directory_ + tail_.name_, offset, end - offset - 1));
        }
        // An item is made even though no entry is, so that the caller's cursor gets past the line
        // and a resumed reading does not meet it again.
        TailItem item;
        item.kind = TailItem::Kind::kLongLine;
        item.dayFile = tail_.name_;
        item.from = offset;
        item.to = end;
        item.after = Cursor{tail_.name_, tail_.identity_, std::max(tail_.size_, end), end};
        budget_.Took(0);
        out_->push_back(std::move(item));
        return budget_.left();
    }

    const FolderTail& tail_;
    Budget& budget_;
    std::vector<TailItem>* out_;
    std::string shown_;
};

// source_ is given the member directory_, as the parameter of the same purpose has been moved
// from. ahead_ is sorted by DayFileBefore, which MoveOn relies on when it walks the map in day
// order.
FolderTail::FolderTail(Env& env, std::string directory, const ModuleDirectory& modules,
                       const SearchFilter& filter, bool keepLines,
                       std::function<void(const std::string&)> problem)
    : env_(env),
      directory_(std::move(directory)),
      source_{env_, directory_, modules},
      filter_(filter),
      keepLines_(keepLines),
      problem_(std::move(problem)),
      ahead_(DayFileBefore) {}

// Keeps the exact range in start_ and end_ for Taker and widens filter_, by which List picks the
// files. A second call with a zone would take the widened range for the exact one.
void FolderTail::InZone(const ZoneClock* zone) {
    zone_ = zone;
    if (zone == nullptr) return;
    // As LogReader's walk of such a folder: the days around the range too.
    constexpr int32_t kTwoDays = 2 * 86400;
    start_ = filter_.start;
    end_ = filter_.end;
    // Clamped at both ends, as the subtraction could go below zero and the addition overflow: a
    // start of 1000000 becomes 827200, one of 100000 becomes 0.
    filter_.start = filter_.start > kTwoDays ? filter_.start - kTwoDays : 0;
    filter_.end = filter_.end < INT32_MAX - kTwoDays ? filter_.end + kTwoDays : INT32_MAX;
}

FolderTail::~FolderTail() = default;

bool FolderTail::Start(const std::optional<Cursor>& from, std::string* error) {
    // Set up before the listing: whatever changes after it is heard.
    watch_ = env_.WatchDirectoryAndWrites(directory_);
    // Doing without a watch is no failure: Read then lists the folder on each call.
    if (watch_ == nullptr) watchError_ = errno;
    if (from) {
        name_ = from->dayFile;
        identity_ = from->inode;
        size_ = from->size;
        offset_ = from->offset;
        // The file is not opened here; the first Read does it through TakeUp. resuming_ lets that
        // event be marked as resumed.
        takeUp_ = resuming_ = true;
    }
    return List(error);
}

bool FolderTail::List(std::string* why) {
    std::vector<std::string> passedOver;
    if (!ListDayFiles(env_, directory_, filter_, &listed_, &passedOver)) {
        *why = "cannot read the log folder " + directory_ + ": " + std::strerror(errno);
        return false;
    }
    for (const std::string& note : passedOver) {
        if (!passedOver_) {
            Problem("name " + note, directory_ + note);
        } else if (passedOverNamed_.insert(note).second) {
            passedOver_(directory_ + note);
        }
    }
    for (const std::string& name : listed_) {
        if (!name_.empty() && !DayFileBefore(name_, name)) continue;
        FileStatus status;
        // Notes the size of each file still to come, so that MoveOn can tell how much was lost if
        // one vanishes before its turn. A size that cannot be had counts as 0, which reports no
        // gap.
        ahead_[name] = env_.StatusOf(directory_ + name, &status) ? status.size : 0;
    }
    relist_ = false;
    listedAt_ = env_.Now();
    return true;
}

std::unique_ptr<DayFileScan> FolderTail::Open(const std::string& name, FileStatus* status) {
    const std::string path = directory_ + name;
    auto scan = std::make_unique<DayFileScan>(source_, name);
    // Taken at once, before a later call can change errno.
    const int error = errno;
    scan->TakeLinesUpTo(kLongestLine);
    // The status is that of the open file, not of the name, so identity and size belong to the
    // bytes that will be read even if the name is moved meanwhile.
    if (scan->IsOpen() && scan->file()->Status(status)) {
        Solved("open " + name);
        return scan;
    }
    // EXDEV is the one refusal of a confined reader's environment.
    Problem("open " + name, error == EXDEV
                                ? path + ": a link that leads out of its folder; not read"
                                : "cannot read " + path + ": " + std::strerror(error));
    return nullptr;
}

// Without a scan the place is the one kept in offset_, so both must agree whenever scan_ is
// dropped.
Cursor FolderTail::Here() const {
    const uint64_t offset = scan_ != nullptr ? scan_->nextLine() : offset_;
    return Cursor{name_, identity_, std::max(size_, offset), offset};
}

void FolderTail::Event(TailItem::Kind kind, const std::string& name, Budget& budget,
                       std::vector<TailItem>* out) {
    TailItem item;
    item.kind = kind;
    item.dayFile = name;
    // The cursor comes from the current state: callers set name_, identity_, size_ and the scan or
    // offset_ before they call this.
    item.after = Here();
    budget.Took(0);
    out->push_back(std::move(item));
}

void FolderTail::Gap(const std::string& name, uint64_t from, uint64_t to, Budget& budget,
                     std::vector<TailItem>* out) {
    Event(TailItem::Kind::kGap, name, budget, out);
    TailItem& gap = out->back();
    gap.from = from;
    gap.to = to;
    // Before a first day file is open, Here would name no file, so the cursor names the lost one.
    // Its inode of 0 means unknown, and TakeUp then does not check for a replacement.
    if (name_.empty()) gap.after = Cursor{name, 0, to, to};
}

void FolderTail::Problem(const std::string& what, const std::string& message) {
    // A key already in failing_ stays silent, so a failure met again on each Read is not told each
    // time.
    if (failing_.insert(what).second && problem_) problem_(message);
}

// Opens the file of the remembered place. False leaves takeUp_ set, so the next Read tries again.
bool FolderTail::TakeUp(Budget& budget, std::vector<TailItem>* out) {
    FileStatus named;
    if (!env_.StatusOf(directory_ + name_, &named) && (errno == ENOENT || errno == ENOTDIR)) {
        // Removed since: what was not read of it is lost, and reading goes on after it.
        takeUp_ = resuming_ = false;
        const uint64_t from = offset_;
        // Moved to the end before Gap, whose cursor must lie past the lost bytes: with 300 of 500
        // bytes read, the gap is 300 to 500 and the cursor stands at 500.
        offset_ = std::max(size_, offset_);
        if (size_ > from) Gap(name_, from, size_, budget, out);
        return true;
    }
    FileStatus opened;
    std::unique_ptr<DayFileScan> scan = Open(name_, &opened);
    if (scan == nullptr) return false;
    const bool replaced = identity_ != 0 && opened.identity != identity_;
    const bool truncated = !replaced && opened.size < offset_;
    identity_ = opened.identity;
    size_ = opened.size;
    // Only the same file, not shortened, is read on from offset_; a replaced or truncated one is
    // read from its first byte.
    if (!replaced && !truncated && offset_ > 0) scan->Limit(offset_, UINT64_MAX);
    scan_ = std::move(scan);
    const bool resumed = resuming_;
    takeUp_ = resuming_ = false;
    if (replaced || truncated) {
        Event(replaced ? TailItem::Kind::kReplaced : TailItem::Kind::kTruncated, name_, budget,
              out);
        out->back().resumed = resumed;
    }
    return true;
}

// True only when the end was reached. False ends the Read: the budget is spent, the taker asked to
// stop, or a read failed.
bool FolderTail::ReadToEnd(Budget& budget, std::vector<TailItem>* out) {
    Taker taker(*this, budget, out);
    // A scan reads no further than a block past the size it starts with: the
    // end is where a scan reads nothing more.
    for (;;) {
        if (!budget.left()) return false;
        const uint64_t before = scan_->position();
        if (!scan_->Scan(filter_, taker)) return false;
        if (scan_->failed()) {
            Problem("read " + name_, directory_ + name_ + ": a read failed; it is tried again");
            // The place is saved before the scan is dropped, and takeUp_ has the next Read reopen
            // the file there.
            offset_ = scan_->nextLine();
            scan_.reset();
            takeUp_ = true;
            return false;
        }
        Solved("read " + name_);
        if (scan_->position() == before) return true;
    }
}

// True when a new scan has taken the old one's place and wants reading. Call it after ReadToEnd,
// as the old file's remaining lines are out of reach once its scan is replaced.
bool FolderTail::Renewed(Budget& budget, std::vector<TailItem>* out) {
    FileStatus open;
    if (scan_->file()->Status(&open)) size_ = open.size;
    FileStatus named;
    const bool truncated = size_ < scan_->position();
    const bool replaced =
        !truncated && env_.StatusOf(directory_ + name_, &named) && named.identity != identity_;
    if (!truncated && !replaced) return false;
    FileStatus reopened;
    std::unique_ptr<DayFileScan> scan = Open(name_, &reopened);
    // Gone meanwhile: what the open file still holds has been read.
    if (scan == nullptr) return false;
    // Judged by the file just opened, as the name may have changed hands again since the check
    // above.
    const TailItem::Kind kind =
        reopened.identity == identity_ ? TailItem::Kind::kTruncated : TailItem::Kind::kReplaced;
    const uint64_t read = scan_->nextLine();
    // A file rewritten under the same name with the old content first goes on without an event:
    // with 300 bytes read and a new file of 450 that starts with the same 300, reading resumes at
    // 300. Otherwise it starts at 0 and the event tells of it.
    const bool readsOn = kind == TailItem::Kind::kReplaced && read > 0 && reopened.size >= read &&
                         SameStart(*scan_->file(), *scan->file(), read);
    identity_ = reopened.identity;
    size_ = reopened.size;
    if (readsOn) {
        scan->Limit(read, UINT64_MAX);
        scan_ = std::move(scan);
        return true;
    }
    scan_ = std::move(scan);
    Event(kind, name_, budget, out);
    return true;
}

bool FolderTail::MoveOn(Budget& budget, std::vector<TailItem>* out) {
    if (relist_) {
        std::string why;
        if (!List(&why)) {
            Problem("list", why);
            // relist_ is still set, so the next call lists again.
            return false;
        }
        Solved("list");
    }
    // The first listed file strictly after the current one; files that appear later with an
    // earlier name are not gone back to.
    const auto next = name_.empty()
                          ? listed_.begin()
                          : std::upper_bound(listed_.begin(), listed_.end(), name_, DayFileBefore);
    if (next == listed_.end()) return false;
    const std::string nextName = *next;
    // Files noted earlier but no longer listed become gaps: if 20270102.txt vanished with 800
    // bytes and 20270103.txt is next, the gap is 0 to 800. Each is erased once dealt with, so a
    // spent budget leaves the rest for the next Read.
    for (auto passed = ahead_.begin();
         passed != ahead_.end() && DayFileBefore(passed->first, nextName);
         passed = ahead_.erase(passed)) {
        if (!budget.left()) return false;
        const bool gone =
            !std::binary_search(listed_.begin(), listed_.end(), passed->first, DayFileBefore);
        if (gone && passed->second > 0) Gap(passed->first, 0, passed->second, budget, out);
    }
    if (!budget.left()) return false;
    FileStatus opened;
    std::unique_ptr<DayFileScan> scan = Open(nextName, &opened);
    // The day is not skipped: name_ is unchanged, so the next Read tries the same file again.
    if (scan == nullptr) return false;
    ahead_.erase(nextName);
    name_ = nextName;
    identity_ = opened.identity;
    size_ = opened.size;
    offset_ = 0;
    scan_ = std::move(scan);
    Event(TailItem::Kind::kNewDay, name_, budget, out);
    return true;
}

void FolderTail::Read(size_t max, size_t maxBytes, std::vector<TailItem>* out) {
    Budget budget{max, maxBytes};
    // Before the files are read: what changes while they are is heard next
    // time. A watch does not hear what another machine does to a shared
    // folder: whatever it says, the folder is listed again each second.
    if (watch_ == nullptr || watch_->Changed() || env_.Now() != listedAt_) relist_ = true;
    while (budget.left()) {
        if (takeUp_ && !TakeUp(budget, out)) return;
        if (scan_ != nullptr) {
            if (!ReadToEnd(budget, out)) return;
            // A replacement is read to its end before moving on, or its lines would be left behind
            // by the next day.
            if (Renewed(budget, out) && !ReadToEnd(budget, out)) return;
        }
        if (!budget.left() || !MoveOn(budget, out)) return;
    }
}

std::optional<Cursor> FolderTail::Position() const {
    // No day file has been opened or resumed yet, so there is no place to name.
    if (name_.empty()) return std::nullopt;
    return Here();
}

// -1 without a watch, a value that poll() ignores.
int FolderTail::descriptor() const { return watch_ != nullptr ? watch_->descriptor() : -1; }

}  // namespace logpi::reader
