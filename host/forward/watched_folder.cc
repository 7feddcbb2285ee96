#include "host/forward/watched_folder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>

#include "host/reader/day_file_name.h"
#include "host/reader/escaped_text.h"
#include "host/reader/folder_tail.h"
#include "search/log_line_parser.h"

namespace logpi::forward {

std::optional<uint64_t> HashBefore(ReadableFile& file, uint64_t offset) {
    const uint64_t from = offset > kCheckedBytes ? offset - kCheckedBytes : 0;
    char bytes[kCheckedBytes];
    const size_t wanted = static_cast<size_t>(offset - from);
    size_t got = 0;
    if (wanted > 0 && (!file.ReadAt(from, bytes, wanted, &got) || got != wanted)) {
        return std::nullopt;
    }
    return HashBytes(kEmptyHash, bytes, wanted);
}

namespace {

// Counts a file's lines into its tally as they are met, reading the bytes
// of the lines that are no entries, which the walk does not hand over.
class Tallier {
  public:
    Tallier(ReadableFile& file, const std::optional<Tally>& from, uint64_t at)
        : file_(file), tally_(from.value_or(Tally{})), at_(at), lost_(!from) {}

    void Entry(std::string_view line, uint64_t offset) {
        SkipTo(offset);
        tally_.hash = HashBytes(HashBytes(tally_.hash, line.data(), line.size()), "\n", 1);
        ++tally_.entries;
        at_ = offset + line.size() + 1;
    }

    // The bytes up to `offset` hold no entry.
    void SkipTo(uint64_t offset) {
        if (offset <= at_) return;
        char bytes[8192];
        tally_.skipped += offset - at_;
        while (at_ < offset && !lost_) {
            const size_t wanted =
                static_cast<size_t>(std::min<uint64_t>(sizeof bytes, offset - at_));
            size_t got = 0;
            if (!file_.ReadAt(at_, bytes, wanted, &got) || got != wanted) lost_ = true;
            tally_.hash = HashBytes(tally_.hash, bytes, got);
            at_ += got;
        }
        at_ = offset;
    }

    // Nothing when a read failed: the next read of the file counts it again.
    std::optional<Tally> tally() const { return lost_ ? std::nullopt : std::optional(tally_); }

  private:
    ReadableFile& file_;
    Tally tally_;
    uint64_t at_;
    bool lost_;
};

// How many bytes the line of `parsed` takes sent with its text escaped.
size_t EscapedLineBytes(std::string_view line, const ParsedLine& parsed, const std::string& text) {
    const auto head = static_cast<size_t>(parsed.text.data() - line.data());
    return head + reader::kEscapedTextMark.size() + reader::EscapedSize(text);
}

bool SentAsLongLine(const std::string& text, size_t escaped) {
    return reader::HoldsZeroByte(text) && escaped > reader::kLongestLine;
}

// Counts the lines before an offset as the Taker would have sent them.
class Recount final : public DayLineReceiver {
  public:
    explicit Recount(Tallier& tallier) : tallier_(tallier) {}
    bool Answered(std::string_view line, uint64_t offset, const ParsedLine& parsed,
                  int32_t) override {
        const std::string text = reader::StoredText(line, parsed.text);
        if (!SentAsLongLine(text, EscapedLineBytes(line, parsed, text))) {
            tallier_.Entry(line, offset);
        }
        return true;
    }

  private:
    Tallier& tallier_;
};

}  // namespace

// Makes the lines the walk answers into items, until the budget is spent.
class WatchedFolder::Taker final : public DayLineReceiver {
  public:
    Taker(const WatchedFolder& folder, const std::string& name, const File& file,
          ReadableFile& readable, Budget& budget, std::vector<FolderItem>* out)
        : folder_(folder), name_(name), file_(file), readable_(readable), budget_(budget),
          out_(out), tallier_(readable, file.tally, file.offset) {}

    // The file's tally up to `offset`, where the scan stopped.
    std::optional<Tally> TallyAt(uint64_t offset) {
        tallier_.SkipTo(offset);
        return tallier_.tally();
    }

    bool Answered(std::string_view line, uint64_t offset, const ParsedLine& parsed,
                  int32_t time) override {
        FolderItem item;
        reader::Entry& entry = item.entry;
        entry.text = reader::StoredText(line, parsed.text);
        // Escaped, its line must still be one a reader takes where it arrives.
        const size_t escaped = EscapedLineBytes(line, parsed, entry.text);
        if (SentAsLongLine(entry.text, escaped)) {
            return LongLine(offset, offset + line.size() + 1, escaped,
                            " with its zero bytes escaped");
        }
        entry.module = folder_.source_.modules.NameFor(static_cast<int32_t>(parsed.moduleId));
        entry.level = parsed.level;
        entry.time = time;
        entry.moduleId = parsed.moduleId;
        entry.offset = offset;
        entry.end = offset + line.size() + 1;
        entry.inode = file_.identity;
        item.hour = parsed.hour;
        item.minute = parsed.minute;
        item.second = parsed.second;
        tallier_.Entry(line, offset);
        item.after = SentFile{name_, file_.identity, std::max(file_.size, entry.end), entry.end,
                              HashOfLineEnd(line, entry.end), file_.version, tallier_.tally()};
        item.generation = file_.generation;
        budget_.Took(entry.text.size() + 1);
        out_->push_back(std::move(item));
        return budget_.left();
    }

    bool PassedOver(uint64_t offset, uint64_t end) override {
        return LongLine(offset, end, end - offset - 1, "");
    }

  private:
    // The line [offset, end), of `bytes` as it counts, is told of in place of an entry.
    bool LongLine(uint64_t offset, uint64_t end, uint64_t bytes, const std::string& how) {
        if (folder_.problem_) {
            folder_.problem_(
                reader::LongLineProblem(folder_.directory_ + name_, offset, bytes, how));
        }
        FolderItem item;
        item.kind = FolderItem::Kind::kLongLine;
        item.from = offset;
        item.to = end;
        tallier_.SkipTo(end);
        item.after = SentFile{name_, file_.identity, std::max(file_.size, end), end,
                              HashBefore(readable_, end), file_.version, tallier_.tally()};
        item.generation = file_.generation;
        budget_.Took(0);
        out_->push_back(std::move(item));
        return budget_.left();
    }

    // A line that holds the checked bytes is hashed without a read.
    std::optional<uint64_t> HashOfLineEnd(std::string_view line, uint64_t end) {
        if (line.size() + 1 < kCheckedBytes) return HashBefore(readable_, end);
        const std::string_view last = line.substr(line.size() + 1 - kCheckedBytes);
        return HashBytes(HashBytes(kEmptyHash, last.data(), last.size()), "\n", 1);
    }

    const WatchedFolder& folder_;
    const std::string& name_;
    const File& file_;
    ReadableFile& readable_;
    Budget& budget_;
    std::vector<FolderItem>* out_;
    Tallier tallier_;
};

WatchedFolder::WatchedFolder(Env& env, std::string directory, const ModuleDirectory& modules,
                             const SearchFilter& filter,
                             std::function<void(const std::string&)> problem)
    : env_(env),
      directory_(std::move(directory)),
      source_{env_, directory_, modules},
      filter_(filter),
      problem_(std::move(problem)),
      files_(DayFileBefore) {}

WatchedFolder::~WatchedFolder() = default;

bool WatchedFolder::Start(const ForwardState& from, std::string* error) {
    // Set up before the listing: whatever changes after it is heard.
    watch_ = env_.WatchDirectoryAndWrites(directory_);
    std::vector<std::string> names;
    if (!ListNames(&names)) {
        *error = "cannot read the log folder " + directory_ + ": " + std::strerror(errno);
        return false;
    }
    for (const SentFile& sent : from.files) {
        File& file = files_[sent.dayFile];
        file = File{sent.inode,    sent.size,    sent.offset, sent.hash,
                    ++generations_, sent.version, true,        sent.tally};
    }
    if (from.single) {
        // The one position of the old cursor: the files before it were sent whole.
        const Cursor& single = *from.single;
        for (const std::string& name : names) {
            if (!DayFileBefore(name, single.dayFile)) break;
            const std::unique_ptr<ReadableFile> readable = env_.OpenReadableFile(directory_ + name);
            FileStatus status;
            if (readable == nullptr || !readable->Status(&status)) continue;
            files_[name] = File{status.identity, status.size, status.size,
                                HashBefore(*readable, status.size), ++generations_, 0, false,
                                std::nullopt};
        }
        files_[single.dayFile] = File{single.inode,   single.size, single.offset, std::nullopt,
                                      ++generations_, 0,           true,          std::nullopt};
    }
    // Known from now on: one removed before it is read is a gap.
    Add(names);
    return true;
}

bool WatchedFolder::ListNames(std::vector<std::string>* names) {
    std::vector<std::string> strays;
    if (!reader::ListDayFiles(env_, directory_, filter_, names, &strays)) return false;
    // A copy beside a day file is no day of its own: sent, it would be a second.
    for (const std::string& note : strays) Problem("name " + note, note);
    return true;
}

void WatchedFolder::Add(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (files_.count(name) > 0) continue;
        File file;
        FileStatus status;
        if (env_.StatusOf(directory_ + name, &status)) file.size = status.size;
        file.generation = ++generations_;
        file.tally = Tally{};
        const auto retired = retired_.find(name);
        if (retired != retired_.end()) {
            file.version = retired->second;
            retired_.erase(retired);
        }
        files_.emplace(name, file);
    }
}

bool WatchedFolder::List(Budget& budget, std::vector<FolderItem>* out, std::string* why) {
    std::vector<std::string> names;
    if (!ListNames(&names)) {
        *why = "cannot read the log folder " + directory_ + ": " + std::strerror(errno);
        return false;
    }
    for (auto it = files_.begin(); it != files_.end();) {
        // One the listing leaves out (a later `since`) but that still stands is read on.
        FileStatus status;
        if (std::binary_search(names.begin(), names.end(), it->first, DayFileBefore) ||
            env_.StatusOf(directory_ + it->first, &status) || (errno != ENOENT && errno != ENOTDIR)) {
            ++it;
            continue;
        }
        const File& file = it->second;
        // Gone: a gap when bytes of it were never read; a gap takes no text
        // of the budget, as a file's removal is told however full the window.
        if (file.size > file.offset) {
            FolderItem gap;
            gap.kind = FolderItem::Kind::kGap;
            gap.after = Mark(it->first, file);
            gap.generation = file.generation;
            gap.removed = true;
            gap.resumed = file.check;
            gap.from = file.offset;
            gap.to = file.size;
            if (budget.items > 0) budget.Took(0);
            out->push_back(std::move(gap));
        }
        retired_[it->first] = file.version + 1;
        it = files_.erase(it);
    }
    Add(names);
    relist_ = false;
    listedAt_ = env_.Now();
    return true;
}

bool WatchedFolder::SameFile(DayFileScan& scan, const FileStatus& opened, const File& file,
                             FolderItem::Kind* kind) {
    *kind = FolderItem::Kind::kTruncated;
    if (file.identity != 0 && opened.identity != file.identity) {
        *kind = FolderItem::Kind::kReplaced;
        return false;
    }
    if (opened.size < file.offset) return false;
    if (file.offset == 0 || !file.hash) return true;
    // Cut and written again past where it stood: the same name, the same
    // inode and enough bytes, but not the bytes that were read.
    const std::optional<uint64_t> hash = HashBefore(*scan.file(), file.offset);
    return !hash || *hash == *file.hash;
}

SentFile WatchedFolder::Mark(const std::string& name, const File& file) const {
    return SentFile{name,      file.identity, std::max(file.size, file.offset), file.offset,
                    file.hash, file.version,  file.tally};
}

void WatchedFolder::Problem(const std::string& what, const std::string& message) {
    if (failing_.insert(what).second && problem_) problem_(message);
}

bool WatchedFolder::ReadFile(const std::string& name, File& file, Budget& budget,
                             std::vector<FolderItem>* out) {
    const std::string path = directory_ + name;
    FileStatus named;
    // Gone meanwhile: the next listing tells.
    if (!env_.StatusOf(path, &named)) return true;
    if (!file.check && file.identity == named.identity && named.size == file.offset &&
        file.tally) {
        file.size = named.size;
        return true;
    }
    auto scan = std::make_unique<DayFileScan>(source_, name);
    const int error = errno;
    scan->TakeLinesUpTo(reader::kLongestLine);
    FileStatus opened;
    if (!scan->IsOpen() || !scan->file()->Status(&opened)) {
        // EXDEV is the one refusal of a confined reader's environment.
        Problem("open " + name, error == EXDEV
                                    ? path + ": a link that leads out of its folder; not read"
                                    : "cannot read " + path + ": " + std::strerror(error));
        return true;
    }
    Solved("open " + name);
    FolderItem::Kind kind;
    if (!SameFile(*scan, opened, file, &kind)) {
        FolderItem again;
        again.kind = kind;
        again.resumed = file.check;
        // What was seen of the old file and never read is lost.
        if (file.size > file.offset) {
            again.from = file.offset;
            again.to = file.size;
        }
        file.offset = 0;
        file.hash = kEmptyHash;
        file.tally = Tally{};
        file.generation = ++generations_;
        // Read again from its start, its entries are others than those of
        // the same offsets before, even where the inode is the same.
        ++file.version;
        file.identity = opened.identity;
        file.size = opened.size;
        again.after = Mark(name, file);
        again.generation = file.generation;
        budget.Took(0);
        out->push_back(std::move(again));
    }
    file.check = false;
    file.identity = opened.identity;
    file.size = opened.size;
    if (!file.tally) file.tally = Recounted(name, file.offset);
    if (file.offset > 0) scan->Limit(file.offset, UINT64_MAX);
    Taker taker(*this, name, file, *scan->file(), budget, out);
    // A scan reads no further than a block past the size it starts with: the
    // end is where a scan reads nothing more.
    while (budget.left()) {
        const uint64_t before = scan->position();
        if (!scan->Scan(filter_, taker)) break;
        if (scan->failed()) {
            Problem("read " + name, path + ": a read failed; it is tried again");
            break;
        }
        Solved("read " + name);
        if (scan->position() == before) break;
    }
    file.offset = scan->nextLine();
    file.hash = HashBefore(*scan->file(), file.offset);
    file.tally = taker.TallyAt(file.offset);
    FileStatus now;
    if (scan->file()->Status(&now)) file.size = now.size;
    file.size = std::max(file.size, file.offset);
    return budget.left();
}

std::optional<Tally> WatchedFolder::Recounted(const std::string& name, uint64_t offset) {
    DayFileScan scan(source_, name);
    if (!scan.IsOpen()) return std::nullopt;
    scan.TakeLinesUpTo(reader::kLongestLine);
    scan.Limit(0, offset);
    Tallier tallier(*scan.file(), Tally{}, 0);
    Recount recount(tallier);
    for (uint64_t before = UINT64_MAX; scan.position() != before && !scan.failed();) {
        before = scan.position();
        if (!scan.Scan(filter_, recount)) break;
    }
    if (scan.failed()) return std::nullopt;
    tallier.SkipTo(offset);
    return tallier.tally();
}

void WatchedFolder::Read(size_t max, size_t maxBytes, std::vector<FolderItem>* out) {
    Budget budget{max, maxBytes};
    // A watch does not hear what another machine does to a shared folder:
    // whatever it says, the folder is listed again each second.
    if (watch_ == nullptr || watch_->Changed() || env_.Now() != listedAt_) relist_ = true;
    if (!relist_ && !more_) return;
    more_ = false;
    if (relist_) {
        std::string why;
        if (List(budget, out, &why)) {
            Solved("list");
        } else {
            Problem("list", why);
        }
    }
    for (auto& [name, file] : files_) {
        if (!budget.left() || !ReadFile(name, file, budget, out)) {
            more_ = true;
            return;
        }
    }
}

std::vector<SentFile> WatchedFolder::Files() const {
    std::vector<SentFile> files;
    files.reserve(files_.size());
    for (const auto& [name, file] : files_) files.push_back(Mark(name, file));
    return files;
}

int WatchedFolder::descriptor() const { return watch_ != nullptr ? watch_->descriptor() : -1; }

}  // namespace logpi::forward
