#include "host/reader/log_reader.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "host/reader/day_file_name.h"
#include "host/reader/escaped_text.h"
#include "host/reader/needle_set.h"
#include "search/log_line_parser.h"

namespace logpi::reader {
namespace {

// The names of the last few modules met: a file interleaves a handful of
// them, each of which the directory would look up again on every line.
class RecentModuleNames {
  public:
    explicit RecentModuleNames(const ModuleDirectory& modules) : modules_(modules) {}

    const std::string& For(uint32_t moduleId) {
        for (size_t i = 0; i < count_; ++i) {
            if (ids_[i] == moduleId) return *names_[i];
        }
        // Free slots are filled first, then replaced in turn, however recently they were used: the
        // 17th distinct id goes to slot 0, the 18th to slot 1.
        const size_t slot = count_ < kKept ? count_++ : replace_++ % kKept;
        ids_[slot] = moduleId;
        names_[slot] = &modules_.NameFor(static_cast<int32_t>(moduleId));
        return *names_[slot];
    }

  private:
    static constexpr size_t kKept = 16;
    const ModuleDirectory& modules_;
    uint32_t ids_[kKept] = {};
    // Pointers to the directory's own strings, not copies: the names must stay in place for as
    // long as this object is used.
    const std::string* names_[kKept] = {};
    size_t count_ = 0, replace_ = 0;
};

}  // namespace

// A name shorter than eight characters comes back whole. Callers compare the results as strings,
// so a later date must also sort later.
std::string DateOfDayFile(const std::string& name) { return name.substr(0, 8); }

bool CopyRoom::Take(size_t bytes) {
    size_t left = left_.load();
    do {
        if (left < bytes) return false;
    } while (!left_.compare_exchange_weak(left, left - bytes));
    return true;
}

OutputText CopyRoom::TakeText() {
    const std::lock_guard<std::mutex> lock(guard_);
    if (spare_.empty()) return OutputText();
    OutputText text = std::move(spare_.back());
    spare_.pop_back();
    return text;
}

void CopyRoom::GiveText(OutputText&& text) {
    constexpr size_t kMostSpare = 16;
    text.clear();
    const std::lock_guard<std::mutex> lock(guard_);
    if (spare_.size() < kMostSpare) spare_.push_back(std::move(text));
}

bool SortInTimeOrder(DateIndex& index) {
    const auto earlier = [&index](const DateIndex::Line& a, const DateIndex::Line& b) {
        if (a.time != b.time) return a.time < b.time;
        const int fa = index.files[a.file].dayFile, fb = index.files[b.file].dayFile;
        if (fa != fb) return fa < fb;
        return a.offset < b.offset;
    };
    // Most day files are written in time order already, and the lines of a
    // date of several folders are then a run of each: merged, not sorted.
    constexpr size_t kMostRuns = 64;
    std::vector<DateIndex::Line>& lines = index.lines;
    std::vector<size_t> runs{0};
    for (size_t i = 1; i < lines.size() && runs.size() <= kMostRuns; ++i) {
        if (earlier(lines[i], lines[i - 1])) runs.push_back(i);
    }
    if (runs.size() == 1) return true;
    if (runs.size() > kMostRuns) {
        std::sort(lines.begin(), lines.end(), earlier);
        return false;
    }
    runs.push_back(lines.size());
    // Pairs of runs merged from one buffer into the other and back: one
    // buffer for the whole, where a merge in place takes one for each pair.
    std::vector<DateIndex::Line> other(lines.size());
    DateIndex::Line* from = lines.data();
    DateIndex::Line* to = other.data();
    while (runs.size() > 2) {
        std::vector<size_t> merged;
        size_t r = 0;
        for (; r + 2 < runs.size(); r += 2) {
            std::merge(from + runs[r], from + runs[r + 1], from + runs[r + 1], from + runs[r + 2],
                       to + runs[r], earlier);
            merged.push_back(runs[r]);
        }
        if (r + 1 < runs.size()) {
            std::copy(from + runs[r], from + runs[r + 1], to + runs[r]);
            merged.push_back(runs[r]);
        }
        merged.push_back(lines.size());
        runs = std::move(merged);
        std::swap(from, to);
    }
    if (from != lines.data()) lines.swap(other);
    return false;
}

std::vector<std::string> LabelsOf(const std::vector<FolderSpec>& folders) {
    std::vector<std::string> labels;
    for (const FolderSpec& folder : folders) labels.push_back(folder.label);
    return labels;
}

// A day file with its scan. The scan keeps its position between calls, which following relies on:
// scanning the same OpenFile again goes on where the last scan ended.
struct LogReader::OpenFile {
    std::string name;
    int dayFile;  // index into dayFiles_
    uint64_t inode = 0;
    std::unique_ptr<DayFileScan> scan;
};

struct LogReader::Folder {
    Folder(Env& env, int position, std::string path, ModuleDirectory named,
           const ZoneClock* clock, const SearchFilter& wanted)
        : index(position),
          directory(std::move(path)),
          modules(std::move(named)),
          source{env, directory, modules},
          zone(clock),
          filter(WalkFilterOf(wanted, clock)) {}

    // The walk converts clock times in the process's zone: for a folder of
    // another zone it reads the days around the range too, and its lines
    // are converted and tested again as they are answered.
    static SearchFilter WalkFilterOf(const SearchFilter& wanted, const ZoneClock* clock) {
        if (clock == nullptr) return wanted;
        constexpr int32_t kTwoDays = 2 * 86400;
        const int32_t start = wanted.start > kTwoDays ? wanted.start - kTwoDays : 0;
        const int32_t end = wanted.end < INT32_MAX - kTwoDays ? wanted.end + kTwoDays : INT32_MAX;
        return SearchFilter{start, end, wanted.level};
    }

    int index;
    std::string directory;
    ModuleDirectory modules;  // the names its entries carry
    SearchSource source;
    const ZoneClock* zone;  // null: the process's own
    SearchFilter filter;    // what its walk asks for
    std::vector<std::string> names;  // in date order
    // Runs parallel to `names`: both are replaced together in List.
    std::vector<int> dayFiles;       // of each name, into dayFiles_
    // Set by the first listing that succeeds. ReadDate and PartsOf pass over a folder without it.
    bool listed = false;
    // Following: the files of the newest date, open where the last read ended.
    std::string tailDate;
    std::vector<OpenFile> tail;
};

// Turns the lines the walk answers into entries, testing the filters on the
// line in place: a line they refuse is never copied.
class LogReader::EntryCollector final : public DayLineReceiver {
  public:
    EntryCollector(const ModuleDirectory& modules, bool keepLines, const std::atomic<bool>& stopped)
        : names_(modules), keepLines_(keepLines), stopped_(stopped) {}

    void Begin(EntryList* out, const ReadLimits& limits, int folder, int dayFile, uint64_t inode,
               const std::function<void(EntryList&)>* drain) {
        out_ = out;
        limits_ = limits;
        wanted_ = NeedleSet(out != nullptr && limits.filter != nullptr ? limits.filter->needles()
                                                                       : kNoNeedles);
        drain_ = drain;
        folder_ = folder;
        dayFile_ = dayFile;
        inode_ = inode;
    }

    // The lines are of `date` ("YYYYMMDD") in `zone`, and wanted in [start, end].
    void InZone(const ZoneClock* zone, const std::string& date, int32_t start, int32_t end) {
        zone_ = zone;
        start_ = start;
        end_ = end;
        if (zone == nullptr || date.size() != 8) return;
        year_ = std::atoi(date.substr(0, 4).c_str());
        month_ = std::atoi(date.substr(4, 2).c_str());
        day_ = std::atoi(date.substr(6, 2).c_str());
    }

    bool Answered(std::string_view line, uint64_t offset, const ParsedLine& parsed,
                  int32_t time) override {
        if (stopped_) return false;
        if (out_ == nullptr) return true;
        if (zone_ != nullptr) {
            time = zone_->SecondsOf(year_, month_, day_, parsed.hour, parsed.minute, parsed.second);
            if (time < start_ || time > end_) return true;
        }
        if (time < limits_.earliest || time > limits_.latest) return true;
        const EntryFilter* filter = limits_.filter;
        if (filter != nullptr && !filter->LetsThroughLevel(parsed.level)) return true;
        // A module's name is looked up only where it counts: a filter by
        // names, or an entry. The text ends at a zero byte already: the parse
        // cut it there.
        if (filter != nullptr && filter->Narrows() &&
            !filter->Matches(filter->NamesModules() ? std::string_view(names_.For(parsed.moduleId))
                                                    : std::string_view(),
                             parsed.moduleId, ShownText(line, parsed.text, &shown_))) {
            return true;
        }
        if (limits_.index != nullptr) {
            if (offset > DateIndex::kMostOffset) {
                beyondNotes_ = true;
                return false;
            }
            DateIndex::Line noted{time, static_cast<uint32_t>(line.size()), 0, 0};
            noted.offset = offset & DateIndex::kMostOffset;
            noted.file = (limits_.index->files.size() - 1) & (DateIndex::kMostFiles - 1);
            Note(noted);
            if (limits_.index->copied != nullptr) Copy(line);
            return true;
        }
        Entry entry;
        entry.module = names_.For(parsed.moduleId);
        entry.level = parsed.level;
        entry.time = time;
        const std::string_view text = ShownText(line, parsed.text, &shown_);
        entry.text.assign(text.data(), text.size());
        entry.moduleId = parsed.moduleId;
        if (keepLines_) entry.line.assign(line.data(), line.size());
        entry.folder = folder_;
        entry.dayFile = dayFile_;
        entry.offset = offset;
        entry.end = offset + line.size() + 1;
        entry.inode = inode_;
        out_->push_back(std::move(entry));
        if (drain_ != nullptr && out_->size() >= kDrainEvery) Drain();
        return true;
    }

    // With `newest`, the notes are a heap with the oldest on top (files of a
    // date are noted in their order, so a later file is a newer one).
    void Note(const DateIndex::Line& line) {
        std::vector<DateIndex::Line>& lines = limits_.index->lines;
        // No limit: the notes are simply appended in the order of the scan.
        if (limits_.newest == 0) {
            lines.push_back(line);
            return;
        }
        const auto newer = [](const DateIndex::Line& a, const DateIndex::Line& b) {
            if (a.time != b.time) return a.time > b.time;
            if (a.file != b.file) return a.file > b.file;
            return a.offset > b.offset;
        };
        // With `newest` 3 and the times 5, 7 and 9 held, a line of time 8 pushes out the 5, and
        // one of time 4 is dropped. The notes are left in heap order, so they must be sorted
        // before they are read in time order.
        if (lines.size() >= limits_.newest) {
            if (!newer(line, lines.front())) return;
            // Moves the oldest note to the back, where the new one overwrites it. The push_heap
            // below then restores the heap, as it does for a note that was appended.
            std::pop_heap(lines.begin(), lines.end(), newer);
            lines.back() = line;
        } else {
            lines.push_back(line);
        }
        std::push_heap(lines.begin(), lines.end(), newer);
    }

    // The line as stored after those copied before it, while the room lasts;
    // once it is out, the copy is let go, and the lines are read again.
    void Copy(std::string_view line) {
        CopiedLines& copied = *limits_.index->copied;
        const size_t bytes = line.size() + 1;
        if (copied.taken - copied.used < bytes) {
            // Taken in steps: the room is shared by every thread.
            const size_t more = std::max(bytes, kCopyStep);
            if (copied.dateGivenUp->load() || !copied.room.Take(more)) {
                copied.dateGivenUp->store(true);
                limits_.index->copied.reset();
                return;
            }
            copied.taken += more;
        }
        OutputText& text = copied.pieces.back();
        // Grown a step at a time, not a line at a time.
        char* const p = text.Room(std::max(bytes, kCopyStep));
        std::memcpy(p, line.data(), line.size());
        p[line.size()] = '\n';
        text.Took(p + bytes);
        copied.used += bytes;
    }

    // A line lay past what a note can tell: the scan ended there.
    bool beyondNotes() const { return beyondNotes_; }

    // Notes need the time alone, unless a filter looks at the module or the text.
    bool ReadsModuleAndText() const override {
        return out_ != nullptr && (limits_.index == nullptr ||
                                   (limits_.filter != nullptr && limits_.filter->Narrows()));
    }

    const char* FindWanted(const char* from, const char* end, bool newBlock) override {
        return wanted_.empty() ? from : wanted_.Find(from, end, newBlock);
    }

    bool PassedOver(uint64_t offset, uint64_t end) override {
        if (out_ != nullptr) passedOver_.emplace_back(offset, end - offset - 1);
        return !stopped_;
    }
    void NotALine(uint64_t offset) override {
        if (out_ == nullptr) return;
        if (notLines_++ == 0) firstNotALine_ = offset;
    }
    // How many lines were not in the day-file form, and where the first starts.
    uint64_t notLines() const { return notLines_; }
    uint64_t firstNotALine() const { return firstNotALine_; }

    // The lines too long to be read: where each starts, and its bytes.
    const std::vector<std::pair<uint64_t, uint64_t>>& passedOver() const { return passedOver_; }

    // Does nothing without a drain, so entries meant for the caller stay in `out`. With one, the
    // list is cleared after the call: the receiver must move or copy what it keeps.
    void Drain() {
        if (drain_ == nullptr || out_ == nullptr || out_->empty()) return;
        (*drain_)(*out_);
        out_->clear();
    }

  private:
    static constexpr size_t kDrainEvery = 4096;
    static constexpr size_t kCopyStep = 64 * 1024;

    static inline const std::vector<NeedleSearch> kNoNeedles;

    RecentModuleNames names_;
    NeedleSet wanted_{kNoNeedles};
    bool keepLines_;
    const std::atomic<bool>& stopped_;
    EntryList* out_ = nullptr;
    ReadLimits limits_;
    const std::function<void(EntryList&)>* drain_ = nullptr;
    int folder_ = 0;
    int dayFile_ = -1;
    uint64_t inode_ = 0;
    const ZoneClock* zone_ = nullptr;
    int year_ = 0, month_ = 0, day_ = 0;
    int32_t start_ = 0, end_ = INT32_MAX;
    uint64_t notLines_ = 0, firstNotALine_ = 0;
    bool beyondNotes_ = false;
    std::vector<std::pair<uint64_t, uint64_t>> passedOver_;
    std::string shown_;  // an escaped text's
};

namespace {

// Names the modules as a session's announcement does, through the plug-in's own directory.
void Announce(ModuleDirectory& directory, const std::vector<ModuleName>& modules) {
    // logcore's own module is put first, so it is announced even when `modules` is empty.
    std::vector<ModuleName> all{{kLogcoreModuleId, kLogcoreModuleName}};
    all.insert(all.end(), modules.begin(), modules.end());
    TiXmlElement root("Tuka");
    TiXmlElement list("Modules");
    for (const ModuleName& module : all) {
        TiXmlElement element("Module");
        element.SetAttribute("Name", module.name);
        element.SetAttribute("ID", std::to_string(module.id));
        list.InsertEndChild(element);
    }
    root.InsertEndChild(list);
    directory.ApplyModules(&root);
}

// The inode at `path` now, 0 when nothing is there.
uint64_t InodeAt(const std::string& path, uint64_t* size = nullptr) {
    struct stat info {};
    // Any failure of stat gives 0, not only a missing file. `size` is then left as it was, so
    // callers set it to 0 beforehand.
    if (stat(path.c_str(), &info) != 0) return 0;
    if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
    return static_cast<uint64_t>(info.st_ino);
}

// What tells one version of the file at `path` from another: its size, time
// of change and inode; "?" when nothing is there.
std::string VersionAt(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "?";
    return std::to_string(info.st_size) + ':' + std::to_string(info.st_mtim.tv_sec) + '.' +
           std::to_string(info.st_mtim.tv_nsec) + ':' + std::to_string(info.st_ino);
}

}  // namespace

LogReader::LogReader(std::vector<FolderSpec> folders, const std::vector<ModuleName>& modules,
                     const SearchFilter& filter, bool keepLines, Problems& problems)
    : folders_(std::move(folders)),
      filter_(filter),
      keepLines_(keepLines),
      problems_(problems),
      kept_(std::make_unique<KeptFiles>(*this)),
      spareWindows_(std::make_unique<SpareWindows>()) {
    for (const FolderSpec& spec : folders_) {
        ModuleDirectory names;
        Announce(names, modules);
        Announce(names, spec.modules);
        state_.push_back(std::make_unique<Folder>(env_, static_cast<int>(state_.size()),
                                                  spec.logDirectory, std::move(names),
                                                  spec.zone.get(), filter_));
    }
}

const ModuleDirectory& LogReader::modules(size_t folder) const { return state_[folder]->modules; }

// Defined here, where Folder is a complete type, as the unique_ptrs in state_ need to delete it.
LogReader::~LogReader() = default;

bool LogReader::List(Folder& folder) {
    std::vector<std::string> names;
    std::vector<std::string> passedOver;
    if (!ListDayFiles(env_, folder.directory, folder.filter, &names, &passedOver)) {
        const int error = errno;
        problems_.Report("list " + folder.directory + ' ' + std::to_string(error),
                         {folder.index, "cannot read the log folder " + folder.directory + ": " +
                                            std::strerror(error)});
        return false;
    }
    for (const std::string& note : passedOver) {
        problems_.Note(folder.directory + note, {folder.index, folder.directory + note});
    }
    // Each listed file is given its number now: reading dates in parallel
    // then changes nothing that others read.
    std::vector<int> numbers;
    for (const std::string& name : names) {
        const auto known = std::find(folder.names.begin(), folder.names.end(), name);
        if (known != folder.names.end()) {
            numbers.push_back(folder.dayFiles[static_cast<size_t>(known - folder.names.begin())]);
            continue;
        }
        dayFiles_.push_back(folder.directory + name);
        numbers.push_back(static_cast<int>(dayFiles_.size() - 1));
    }
    folder.names = std::move(names);
    folder.dayFiles = std::move(numbers);
    folder.listed = true;
    return true;
}

// Merges the dates of all folders, sorted and without duplicates. It also does the listing that
// ReadDate and PartsOf depend on; a folder that cannot be listed is reported and adds no dates.
std::vector<std::string> LogReader::Dates() {
    std::set<std::string> dates;
    for (auto& folder : state_) {
        if (!List(*folder)) continue;
        for (const std::string& name : folder->names) dates.insert(DateOfDayFile(name));
    }
    return std::vector<std::string>(dates.begin(), dates.end());
}

bool LogReader::Open(Folder& folder, const std::string& name, OpenFile* file, bool again) {
    const std::string path = folder.directory + name;
    auto scan = std::make_unique<DayFileScan>(folder.source, name);
    const int error = errno;
    scan->TakeLinesUpTo(kLongestLine);
    if (!scan->IsOpen()) {
        // The one refusal of a confined environment's open.
        problems_.Report(
            "open " + path + ' ' + VersionAt(path) + ' ' + std::to_string(error),
            {folder.index, error == EXDEV ? path + ": a link that leads out of its folder; not read"
                                          : "cannot read " + path + ": " + std::strerror(error)});
        return false;
    }
    const auto listed = std::find(folder.names.begin(), folder.names.end(), name);
    if (again || listed == folder.names.end()) {
        dayFiles_.push_back(path);
        file->dayFile = static_cast<int>(dayFiles_.size() - 1);
    } else {
        file->dayFile = folder.dayFiles[static_cast<size_t>(listed - folder.names.begin())];
    }
    file->name = name;
    file->inode = InodeAt(path);
    file->scan = std::move(scan);
    return true;
}

// Opens the listed files of `date` in the order of the listing, leaving out names already open in
// `skip`. A file that cannot be opened is reported by Open and left out; the others are still
// read.
std::vector<LogReader::OpenFile> LogReader::OpenDate(Folder& folder, const std::string& date,
                                                     const std::vector<OpenFile>& skip) {
    std::vector<OpenFile> files;
    for (const std::string& name : folder.names) {
        if (DateOfDayFile(name) != date) continue;
        if (std::any_of(skip.begin(), skip.end(),
                        [&](const OpenFile& open) { return open.name == name; })) {
            continue;
        }
        OpenFile file;
        if (Open(folder, name, &file)) files.push_back(std::move(file));
    }
    return files;
}

void LogReader::Scan(Folder& folder, OpenFile& file, EntryList* out, const ReadLimits& limits,
                     const std::function<void(EntryList&)>* drain) {
    const std::string& path = dayFiles_[static_cast<size_t>(file.dayFile)];
    EntryCollector collector(folder.modules, keepLines_, stopped_);
    collector.Begin(out, limits, folder.index, file.dayFile, file.inode, drain);
    collector.InZone(folder.zone, DateOfDayFile(file.name), filter_.start, filter_.end);
    const bool whole = file.scan->Scan(folder.filter, collector);
    collector.Drain();
    for (const auto& [offset, bytes] : collector.passedOver()) {
        problems_.Report("long " + path + ' ' + VersionAt(path) + ' ' + std::to_string(offset),
                         {folder.index, LongLineProblem(path, offset, bytes)});
    }
    if (collector.notLines() > 0) {
        // Each part of a file read in parts names its own.
        const uint64_t count = collector.notLines();
        problems_.Note("not lines " + path + ' ' + VersionAt(path) + ' ' +
                           std::to_string(collector.firstNotALine()),
                       {folder.index, path + ": " + std::to_string(count) +
                                          (count == 1 ? " line" : " lines") +
                                          " not in the day-file form, " +
                                          (count == 1 ? "at" : "the first at") + " byte " +
                                          std::to_string(collector.firstNotALine())});
    }
    if (collector.beyondNotes()) {
        problems_.Report("beyond " + path + ' ' + VersionAt(path),
                         {folder.index, path + ": the lines past its first terabyte are left out"});
    }
    if (whole && file.scan->failed()) {
        problems_.Report("read " + path + ' ' + VersionAt(path),
                         {folder.index, path + ": a read failed; the lines after it are left out"});
    }
}

// Goes folder by folder and file by file, so what it adds is not in time order across files. With
// an index, SortInTimeOrder puts that right.
void LogReader::ReadDate(const std::string& date, EntryList* out, bool keepForFollowing,
                         const ReadLimits& limits) {
    for (auto& folder : state_) {
        if (!folder->listed) continue;
        std::vector<OpenFile> files = OpenDate(*folder, date);
        for (OpenFile& file : files) {
            if (stopped_) break;
            // Must come right before the scan, since the collector notes lines under the last file
            // of the index. When the index is full, the scan must not run: its lines would be put
            // down to the file before.
            if (limits.index != nullptr && !NoteFile(file, folder->index, *limits.index)) break;
            Scan(*folder, file, out, limits);
        }
        const bool newest = !folder->names.empty() && DateOfDayFile(folder->names.back()) == date;
        if (keepForFollowing && newest) {
            // The scans move into the tail with their positions, so following goes on from there
            // and reads nothing twice. The matching tailDate makes PrepareFollowing pass over this
            // folder.
            folder->tail = std::move(files);
            folder->tailDate = date;
        }
    }
}

std::vector<LogReader::FilePart> LogReader::PartsOf(const std::string& date, uint64_t bytes) const {
    std::vector<FilePart> parts;
    for (size_t f = 0; f < state_.size(); ++f) {
        const Folder& folder = *state_[f];
        if (!folder.listed) continue;
        for (size_t n = 0; n < folder.names.size(); ++n) {
            if (DateOfDayFile(folder.names[n]) != date) continue;
            uint64_t size = 0;
            InodeAt(folder.directory + folder.names[n], &size);
            // Cuts off a part only while more than about one and a half times `bytes` is left, so
            // the last part is not a tiny one. In parts of 40, a file of 110 bytes gives 0 to 40,
            // 40 to 80 and the rest from 80; one of 100 gives 0 to 40 and the rest from 40.
            // `bytes` must be above 0, or `begin` would not move.
            uint64_t begin = 0;
            // Written so that `bytes` of UINT64_MAX, whole files, cannot overflow.
            for (; size - begin > bytes && size - begin - bytes > bytes / 2; begin += bytes) {
                parts.push_back({f, n, begin, begin + bytes});
            }
            // Left open at the end, so that lines added since the size was taken are read too. A
            // file that is empty or could not be measured still gets this one part.
            parts.push_back({f, n, begin, UINT64_MAX});
        }
    }
    return parts;
}

bool LogReader::NoteFile(const OpenFile& file, int folder, DateIndex& index) {
    if (index.files.size() >= DateIndex::kMostFiles) {
        problems_.Report(
            "files " + std::to_string(folder),
            {folder, "more day files of one date than a read can hold; the rest are left out"});
        return false;
    }
    index.files.push_back({file.dayFile, folder, file.inode});
    return true;
}

void LogReader::NotePart(const FilePart& part, const ReadLimits& limits) {
    Folder& folder = *state_[part.folder];
    OpenFile file;
    if (stopped_ || !Open(folder, folder.names[part.name], &file)) return;
    if (!NoteFile(file, folder.index, *limits.index)) return;
    file.scan->Limit(part.begin, part.end);
    // Room for the notes of a large part's lines, of a few dozen bytes each,
    // so that they are not moved as they grow: room never filled is never
    // touched, as blocks that large are mapped apart. Small parts, a thousand
    // folders' files, are left to grow, as they wait to be joined.
    // Only where most lines may be noted: a narrow search notes few.
    const bool mostLines = (limits.filter == nullptr || (!limits.filter->Narrows() &&
                                                         limits.filter->needles().empty())) &&
                           filter_.level <= 0;
    uint64_t size = 0;
    if (mostLines && limits.newest == 0 && file.scan->file()->Size(&size) && size > part.begin) {
        constexpr uint64_t kShortLine = 32;
        constexpr uint64_t kFewestLines = uint64_t{1} << 14;
        constexpr uint64_t kMostLines = uint64_t{1} << 22;
        const uint64_t lines = (std::min(size, part.end) - part.begin) / kShortLine;
        if (lines >= kFewestLines) {
            limits.index->lines.reserve(static_cast<size_t>(std::min(lines, kMostLines)));
        }
    }
    EntryList unused;  // with an index, nothing is added to it
    Scan(folder, file, &unused, limits);
}

// The day files that the copies of a reading read from, opened once and
// shared by the threads: lines of many folders take turns in time order, and
// each turn would otherwise open its file again. Only so many stay open, the
// least recently used closed first. A file that is no longer the one noted
// (another stands at its name) is refused.
class LogReader::KeptFiles {
  public:
    explicit KeptFiles(LogReader& reader) : reader_(reader) {}

    // Null when the file cannot be read, or is another now.
    std::shared_ptr<ReadableFile> Open(const DateIndex::File& noted) {
        const Key key{noted.dayFile, noted.inode};
        const std::lock_guard<std::mutex> lock(guard_);
        for (Kept& kept : kept_) {
            if (kept.key != key) continue;
            kept.used = ++clock_;
            return kept.file;
        }
        std::shared_ptr<ReadableFile> file = OpenNoted(noted);
        if (file == nullptr) return nullptr;
        if (kept_.size() >= kMostOpen) {
            // Closed when the last copy reading from it lets it go.
            *std::min_element(kept_.begin(), kept_.end(), [](const Kept& a, const Kept& b) {
                return a.used < b.used;
            }) = kept_.back();
            kept_.pop_back();
        }
        kept_.push_back({key, file, ++clock_});
        return file;
    }

  private:
    static constexpr size_t kMostOpen = 64;
    using Key = std::pair<int, uint64_t>;
    struct Kept {
        Key key;
        std::shared_ptr<ReadableFile> file;
        uint64_t used;
    };

    std::shared_ptr<ReadableFile> OpenNoted(const DateIndex::File& noted) {
        const std::string& path = reader_.dayFiles_[static_cast<size_t>(noted.dayFile)];
        std::shared_ptr<ReadableFile> file = reader_.env_.OpenReadableFile(path);
        if (file == nullptr) {
            const int error = errno;
            reader_.problems_.Report(
                "reopen " + path + ' ' + VersionAt(path) + ' ' + std::to_string(error),
                {noted.folder, "cannot read " + path + " again: " + std::strerror(error)});
            return nullptr;
        }
        FileStatus status;
        if (!file->Status(&status) || status.identity != noted.inode) {
            reader_.problems_.Report(
                "replaced " + path + ' ' + std::to_string(noted.inode) + ' ' + VersionAt(path),
                {noted.folder, path + " was replaced while it was read; what it held is left out"});
            return nullptr;
        }
        return file;
    }

    LogReader& reader_;
    std::mutex guard_;
    std::vector<Kept> kept_;
    uint64_t clock_ = 0;
};

// The buffers of the windows of chunks that were read, kept for the chunks
// to come: freed, they would go back to the system at once (the threads'
// heaps are trimmed) and be faulted in again page by page.
class LogReader::SpareWindows {
  public:
    // At least `bytes`; `room` is what it holds.
    std::unique_ptr<char[]> Take(size_t bytes, size_t* room) {
        {
            const std::lock_guard<std::mutex> lock(guard_);
            for (size_t i = spare_.size(); i-- > 0;) {
                if (spare_[i].room < bytes) continue;
                std::unique_ptr<char[]> buffer = std::move(spare_[i].buffer);
                *room = spare_[i].room;
                held_ -= *room;
                spare_[i] = std::move(spare_.back());
                spare_.pop_back();
                return buffer;
            }
        }
        *room = bytes;
        return std::unique_ptr<char[]>(new char[bytes]);
    }
    void Give(std::unique_ptr<char[]> buffer, size_t room) {
        const std::lock_guard<std::mutex> lock(guard_);
        if (buffer == nullptr || held_ + room > kMostHeld) return;
        held_ += room;
        spare_.push_back({std::move(buffer), room});
    }

  private:
    // Two chunks' windows of 16 folders.
    static constexpr size_t kMostHeld = size_t{2} << 20;
    struct Spare {
        std::unique_ptr<char[]> buffer;
        size_t room;
    };
    std::mutex guard_;
    std::vector<Spare> spare_;
    size_t held_ = 0;
};

// The noted lines [first, last) of an index read again, each file through a
// window that lines in file order, the most common order by far, walk
// through. A window reads no further than the last of those lines of its
// file: what a chunk of a day reads is what it copies, however many files'
// lines take turns in it. The windows share a budget, so a thousand folders
// are read as one.
class LogReader::LineWindows {
  public:
    LineWindows(LogReader& reader, const DateIndex& index, size_t first, size_t last)
        : reader_(reader),
          index_(index),
          windowBytes_(std::clamp<size_t>(kBudget / std::max<size_t>(index.files.size(), 1), 4096,
                                          DayFileScan::kBlockBytes)),
          files_(index.files.size()) {
        for (size_t i = first; i < last; ++i) {
            const DateIndex::Line& line = index.lines[i];
            uint64_t& through = files_[line.file].through;
            through = std::max<uint64_t>(through, line.offset + line.length + 1);
        }
    }
    ~LineWindows() {
        for (File& file : files_) reader_.spareWindows_->Give(std::move(file.bytes), file.room);
    }
    LineWindows(const LineWindows&) = delete;
    LineWindows& operator=(const LineWindows&) = delete;

    size_t windowBytes() const { return windowBytes_; }

    // The line without its line feed, or nullopt when it no longer ends
    // where it was noted to: the file changed since.
    std::optional<std::string_view> Line(const DateIndex::Line& noted) {
        File& file = files_[noted.file];
        const size_t wanted = size_t{noted.length} + 1;
        if (noted.offset < file.start || noted.offset + wanted > file.start + file.filled) {
            const size_t window = static_cast<size_t>(
                std::min<uint64_t>(windowBytes_, file.through - noted.offset));
            const size_t bytes = std::max(wanted, window);
            if (file.room < bytes) {
                reader_.spareWindows_->Give(std::move(file.bytes), file.room);
                file.bytes = reader_.spareWindows_->Take(std::max(bytes, windowBytes_), &file.room);
            }
            file.filled = Read(noted.file, noted.offset, file.bytes.get(), bytes);
            file.start = noted.offset;
            if (file.filled < wanted) return std::nullopt;
        }
        // Inside the window, which is no larger than a buffer can be.
        const auto at = static_cast<size_t>(noted.offset - file.start);
        if (file.bytes[at + noted.length] != '\n') return std::nullopt;
        return std::string_view(file.bytes.get() + at, noted.length);
    }

    // Reads `bytes` from `offset` of the file straight into `into`; how many came.
    size_t Read(uint32_t noted, uint64_t offset, char* into, size_t bytes) {
        File& file = files_[noted];
        if (file.refused) return 0;
        const std::shared_ptr<ReadableFile> readable = reader_.kept_->Open(index_.files[noted]);
        file.refused = readable == nullptr;
        size_t got = 0;
        if (readable == nullptr || !readable->ReadAt(offset, into, bytes, &got)) return 0;
        return got;
    }

  private:
    static constexpr size_t kBudget = size_t{4} << 20;
    struct File {
        uint64_t through = 0;  // the end of the last line read of it
        std::unique_ptr<char[]> bytes;  // the window: `filled` of its `room`
        size_t room = 0, filled = 0;
        uint64_t start = 0;
        bool refused = false;
    };

    LogReader& reader_;
    const DateIndex& index_;
    const size_t windowBytes_;
    std::vector<File> files_;
};

void LogReader::ReadIndexed(const DateIndex& index, Entry& scratch,
                            const std::function<void(const Entry&)>& each) {
    ReadIndexed(index, 0, index.lines.size(), scratch, each);
}

void LogReader::ReadIndexed(const DateIndex& index, size_t first, size_t last, Entry& scratch,
                            const std::function<void(const Entry&)>& each) {
    LineWindows windows(*this, index, first, last);
    // Each folder names its modules its own way.
    std::vector<std::unique_ptr<RecentModuleNames>> names(state_.size());
    std::string shown;
    for (size_t i = first; i < last; ++i) {
        if (stopped_) return;
        const DateIndex::Line& noted = index.lines[i];
        const std::optional<std::string_view> line = windows.Line(noted);
        ParsedLine parsed;
        if (!line || !ParseLogLine(*line, &parsed)) continue;
        const DateIndex::File& file = index.files[noted.file];
        const std::string_view text = ShownText(*line, parsed.text, &shown);
        auto& folderNames = names[static_cast<size_t>(file.folder)];
        if (folderNames == nullptr) {
            folderNames = std::make_unique<RecentModuleNames>(state_[static_cast<size_t>(file.folder)]->modules);
        }
        scratch.module.assign(folderNames->For(parsed.moduleId));
        scratch.level = parsed.level;
        scratch.time = noted.time;
        scratch.text.assign(text.data(), text.size());
        scratch.moduleId = parsed.moduleId;
        if (keepLines_) {
            scratch.line.assign(line->data(), line->size());
        } else {
            scratch.line.clear();
        }
        scratch.folder = file.folder;
        scratch.dayFile = file.dayFile;
        scratch.offset = noted.offset;
        scratch.end = noted.offset + line->size() + 1;
        scratch.inode = file.inode;
        each(scratch);
    }
}

size_t LogReader::CopyIndexed(const DateIndex& index, size_t first, size_t last, OutputText& text,
                              const std::vector<std::string>& prefixes) {
    // Lines after their folders' labels, and lines of several files, take turns.
    if (!prefixes.empty() || index.files.size() > 1) {
        return CopyTakingTurns(index, first, last, text, prefixes);
    }
    LineWindows windows(*this, index, first, last);
    size_t copied = 0;
    for (size_t i = first; i < last && !stopped_;) {
        // A run of lines that follow one another in one file.
        const DateIndex::Line& start = index.lines[i];
        size_t end = i + 1;
        uint64_t through = start.offset + start.length + 1;
        while (end < last && index.lines[end].file == start.file &&
               index.lines[end].offset == through) {
            through += index.lines[end].length + 1;
            ++end;
        }
        const auto bytes = static_cast<size_t>(through - start.offset);
        if (bytes < windows.windowBytes()) {
            // Short runs, as many files' lines take turns, come from the windows.
            for (; i < end; ++i) {
                const std::optional<std::string_view> line = windows.Line(index.lines[i]);
                if (!line) continue;
                char* p = text.Room(line->size() + 1);
                std::memcpy(p, line->data(), line->size());
                p[line->size()] = '\n';
                text.Took(p + line->size() + 1);
                ++copied;
            }
            continue;
        }
        // A long run is read at once, straight into the text.
        char* const room = text.Room(bytes);
        const size_t got = windows.Read(start.file, start.offset, room, bytes);
        // Each line still ends where it was noted to, or is left out: the
        // file changed since.
        char* kept = room;
        for (size_t k = i; k < end; ++k) {
            const DateIndex::Line& line = index.lines[k];
            const auto at = static_cast<size_t>(line.offset - start.offset);
            if (at + line.length >= got || room[at + line.length] != '\n') continue;
            if (kept != room + at) std::memmove(kept, room + at, size_t{line.length} + 1);
            kept += size_t{line.length} + 1;
            ++copied;
        }
        text.Took(kept);
        i = end;
    }
    return copied;
}

size_t LogReader::CopyTakingTurns(const DateIndex& index, size_t first, size_t last,
                                  OutputText& text, const std::vector<std::string>& prefixes) {
    const auto prefixOf = [&](const DateIndex::Line& line) -> std::string_view {
        if (prefixes.empty()) return {};
        return prefixes[static_cast<size_t>(index.files[line.file].folder)];
    };
    // Where each line goes in the order shown.
    const size_t count = last - first;
    std::vector<size_t> at(count + 1, 0);
    for (size_t k = 0; k < count; ++k) {
        const DateIndex::Line& line = index.lines[first + k];
        at[k + 1] = at[k] + prefixOf(line).size() + line.length + 1;
    }
    char* const out = text.Room(at[count]);
    // Each file's lines read a span at a time through one buffer, a thousand
    // files' as one file's: grouped by file, in the order shown, which is the
    // order of the file where it was written in time order.
    std::vector<uint32_t> starts(index.files.size() + 1, 0);
    for (size_t k = 0; k < count; ++k) ++starts[index.lines[first + k].file + 1];
    for (size_t f = 0; f < index.files.size(); ++f) starts[f + 1] += starts[f];
    std::vector<uint32_t> byFile(count);
    for (size_t k = 0; k < count; ++k) {
        byFile[starts[index.lines[first + k].file]++] = static_cast<uint32_t>(k);
    }
    std::vector<bool> kept(count, false);
    LineWindows windows(*this, index, first, last);
    size_t room = 0;
    std::unique_ptr<char[]> buffer = spareWindows_->Take(DayFileScan::kBlockBytes, &room);
    uint64_t start = 0, through = 0;
    size_t filled = 0;
    for (size_t g = 0; g < count && !stopped_; ++g) {
        const uint32_t k = byFile[g];
        const DateIndex::Line& noted = index.lines[first + k];
        const size_t wanted = size_t{noted.length} + 1;
        if (g == 0 || noted.file != index.lines[first + byFile[g - 1]].file) {
            // The end of the file's last line in these.
            through = 0;
            for (size_t h = g; h < count && index.lines[first + byFile[h]].file == noted.file; ++h) {
                const DateIndex::Line& line = index.lines[first + byFile[h]];
                through = std::max<uint64_t>(through, line.offset + line.length + 1);
            }
            filled = 0;
        }
        if (noted.offset < start || noted.offset + wanted > start + filled) {
            if (room < wanted) {
                spareWindows_->Give(std::move(buffer), room);
                buffer = spareWindows_->Take(wanted, &room);
            }
            const auto bytes =
                static_cast<size_t>(std::min<uint64_t>(room, through - noted.offset));
            filled = windows.Read(noted.file, noted.offset, buffer.get(), bytes);
            start = noted.offset;
            // Shorter now than noted: the file changed since.
            if (filled < wanted) continue;
        }
        const char* const line = buffer.get() + (noted.offset - start);
        if (line[noted.length] != '\n') continue;
        const std::string_view prefix = prefixOf(noted);
        char* const p = out + at[k];
        if (!prefix.empty()) std::memcpy(p, prefix.data(), prefix.size());
        std::memcpy(p + prefix.size(), line, wanted);
        kept[k] = true;
    }
    spareWindows_->Give(std::move(buffer), room);
    // A line left out leaves no gap.
    char* end = out;
    size_t copied = 0;
    for (size_t k = 0; k < count; ++k) {
        if (!kept[k]) continue;
        const size_t bytes = at[k + 1] - at[k];
        if (end != out + at[k]) std::memmove(end, out + at[k], bytes);
        end += bytes;
        ++copied;
    }
    text.Took(end);
    return copied;
}

std::string LogReader::DateSignature(const std::string& date) const {
    std::string signature;
    for (const auto& folder : state_) {
        for (const std::string& name : folder->names) {
            if (DateOfDayFile(name) != date) continue;
            const std::string path = folder->directory + name;
            signature += path + ':' + VersionAt(path) + ';';
        }
    }
    return signature;
}

// Reads the newest date of each folder up to its present end, so that ReadAppended starts from
// there. Lines go to `consumed` in batches, or are dropped when it is empty.
void LogReader::PrepareFollowing(const std::function<void(EntryList&)>& consumed) {
    for (auto& folder : state_) {
        if (!folder->listed && !List(*folder)) continue;
        if (folder->names.empty()) continue;
        const std::string newest = DateOfDayFile(folder->names.back());
        // The tail already stands at this date, through ReadDate or an earlier call.
        if (folder->tailDate == newest) continue;
        folder->tail = OpenDate(*folder, newest);
        folder->tailDate = newest;
        EntryList held;
        for (OpenFile& file : folder->tail) {
            Scan(*folder, file, consumed ? &held : nullptr, {}, consumed ? &consumed : nullptr);
        }
    }
}

std::optional<Cursor> LogReader::FollowedPosition(size_t index) const {
    const Folder& folder = *state_[index];
    if (!folder.tail.empty()) {
        const OpenFile& newest = folder.tail.back();
        return Cursor{newest.name, newest.inode, newest.scan->position(),
                      newest.scan->nextLine()};
    }
    if (folder.names.empty()) return std::nullopt;
    return Cursor{folder.names.back(), 0, 0, 0};
}

int LogReader::AddDayFile(size_t folder, const std::string& name) {
    dayFiles_.push_back(state_[folder]->directory + name);
    return static_cast<int>(dayFiles_.size() - 1);
}

void LogReader::ReportFollowing(size_t folder, const std::string& message) {
    problems_.Report(message, Problem{static_cast<int>(folder), message});
}

void LogReader::NoteFollowing(size_t folder, const std::string& what, const std::string& message) {
    problems_.Note(what, Problem{static_cast<int>(folder), message});
}

}  // namespace logpi::reader
