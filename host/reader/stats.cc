/*
 * Counts log entries by level class, per time bucket, per module and per folder, and prints the
 * counts as bars for a terminal or as JSON lines. Add enters an entry in the module and folder
 * tables and, if its time is known, in its bucket; Merge sums another Stats into the same tables.
 * The printers then read the tables, with BucketOf giving the bounds of each bucket and BarCells
 * turning counts into cells against the busiest row. Level classes are indexes from 0, the
 * gravest, shared by the counts, the colours and the names, so their tables must keep one order.
 */
#include "host/reader/stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>
#include <numeric>
#include <tuple>
#include <vector>

#include "host/reader/color.h"
#include "host/reader/level_label.h"
#include "host/reader/module_label.h"
#include "host/reader/output_stream.h"
#include "host/reader/time_text.h"

namespace logpi::reader {
namespace {

// Shades that tell the classes apart without colour too.
constexpr const char* kCells[kLevelClasses] = {"\u2588", "\u2593", "\u2592", "\u2591"};
// The table's colours, as foregrounds a block shows.
constexpr const char* kCellColors[kLevelClasses] = {"\033[1;31;41m", "\033[1;31m", "\033[33m",
                                                    "\033[2m"};
// Must fall from left to right: LevelClassOf takes the first bound that a level reaches.
constexpr int32_t kClassLevels[kLevelClasses] = {100, 75, 50, 25};

std::tm Broken(int64_t time, bool utc) {
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    if (utc) {
        gmtime_r(&seconds, &broken);
    } else {
        localtime_r(&seconds, &broken);
    }
    return broken;
}

// Takes its own copy because mktime and timegm rewrite the fields they normalise. The daylight
// saving flag is reset because it belongs to the time that was broken down: on the day the clocks
// change, midnight may need the other one, and the old flag would move the result by an hour.
int64_t Seconds(std::tm broken, bool utc) {
    broken.tm_isdst = -1;
    return static_cast<int64_t>(utc ? timegm(&broken) : std::mktime(&broken));
}

// The one place that writes to the stream, so that CheckOutput follows each write.
void Put(FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    CheckOutput(out);
}

// `count` cells of a level class, in its colour.
void AddCells(std::string* text, size_t levelClass, size_t count, bool color) {
    // Leaves before the colour code, so that a class without cells puts no escape sequences in the
    // row.
    if (count == 0) return;
    if (color) *text += kCellColors[levelClass];
    for (size_t k = 0; k < count; ++k) *text += kCells[levelClass];
    if (color) *text += kColorOff;
}

// What the cells of each level class stand for.
void PutLegend(FILE* out, const char* bucketName, uint64_t total, bool color) {
    std::string text = fmt::format("Entries per {}, {} in all, by level:", bucketName, total);
    for (size_t i = 0; i < kLevelClasses; ++i) {
        text += "  ";
        AddCells(&text, i, 1, color);
        text += ' ';
        // The last class gathers every level under 50, so it gets a phrase in place of one level's
        // label.
        text += i + 1 < kLevelClasses ? LevelLabel(kClassLevels[i], {}) : "Verbose and below";
    }
    text += "\n";
    Put(out, text);
}

// The first `chart.top` of `modules`, busiest first, with their counts by level class.
void PutBusiestModules(FILE* out, const std::vector<Stats::ModuleCounts>& modules,
                       const Stats::Chart& chart, size_t countWidth) {
    // Names are built and measured in a first pass, because the column's width must be known
    // before the first row is printed.
    Put(out, "\nBusiest modules:\n");
    std::vector<std::string> names;
    size_t nameWidth = 0;
    for (size_t i = 0; i < modules.size() && i < chart.top; ++i) {
        const Stats::ModuleCounts& module = modules[i];
        const std::string shown = ModuleLabel(module.name, module.id);
        // Where the label is just the name, the id is added, so that modules of one name but
        // different ids can be told apart: "disk" with id 26 shows as "disk (0x1a)".
        names.push_back(module.id && shown == module.name
                            ? fmt::format("{} (0x{:x})", module.name, *module.id)
                            : shown);
        nameWidth = std::max(nameWidth, names.back().size());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const LevelCounts& counts = modules[i].counts;
        // `countWidth` was measured on the rows of the chart above. It is a minimum to fmt, so a
        // module's larger total is still written whole.
        std::string text =
            fmt::format("  {:<{}}  {:>{}}", names[i], nameWidth, Sum(counts), countWidth);
        for (size_t k = 0; k < kLevelClasses; ++k) {
            if (counts[k] == 0) continue;
            text += "  ";
            AddCells(&text, k, 1, chart.color);
            text += fmt::format(" {}", counts[k]);
        }
        text += '\n';
        Put(out, text);
    }
}

}  // namespace

// The type of the start value is the type accumulate adds in; a plain 0 would sum in int and
// overflow on large counts.
uint64_t Sum(const LevelCounts& counts) {
    return std::accumulate(counts.begin(), counts.end(), uint64_t{0});
}

// Also the "type" of the JSON lines, so a changed word here changes that output.
const char* BucketName(Bucket bucket) {
    switch (bucket) {
        case Bucket::kMinute:
            return "minute";
        case Bucket::kHour:
            return "hour";
        case Bucket::kDay:
            break;
    }
    return "day";
}

// Level 80 misses 100 and reaches 75, so it is class 1. Zero and negative levels reach no bound
// and fall into the last class.
size_t LevelClassOf(int32_t level) {
    for (size_t i = 0; i < kLevelClasses - 1; ++i) {
        if (level >= kClassLevels[i]) return i;
    }
    return kLevelClasses - 1;
}

// The last class answers 0 and not its table entry, since levels below 25 belong to it too.
int32_t LevelClassMinimum(size_t levelClass) {
    return levelClass + 1 < kLevelClasses ? kClassLevels[levelClass] : 0;
}

// These are the keys of the counts in the JSON lines. The index is not checked and must be below
// kLevelClasses.
const char* LevelClassName(size_t levelClass) {
    static const char* const kNames[kLevelClasses] = {"critical", "error", "warning", "verbose"};
    return kNames[levelClass];
}

// The sum of `counts` must not exceed `scale`, or the bar grows past `width`. The callers here
// pass the largest sum of all rows, so the busiest row fills the width.
std::array<size_t, kLevelClasses> BarCells(const LevelCounts& counts, uint64_t scale,
                                           size_t width) {
    std::array<size_t, kLevelClasses> cells{};
    // A zero scale would divide by zero below.
    if (scale == 0 || width == 0) return cells;
    // Cumulative rounding, so that the bar's length is that of its total.
    uint64_t before = 0;
    size_t drawn = 0;
    // Each class ends where the running total rounds to, and gets the cells since the previous
    // end. Counts 1, 1, 1, 0 against 3 in 10 cells end at 3, 7, 10 and 10, which gives 3, 4, 3 and
    // 0. Rounding each class alone would give 3 three times and a bar of 9.
    for (size_t i = 0; i < kLevelClasses; ++i) {
        before += counts[i];
        const auto end =
            static_cast<size_t>((static_cast<double>(before) * static_cast<double>(width)) /
                                    static_cast<double>(scale) +
                                0.5);
        cells[i] = end > drawn ? end - drawn : 0;
        drawn += cells[i];
    }
    // A few errors among many lines still show: a cell taken from the longest part.
    for (size_t i = 0; i < kLevelClasses; ++i) {
        // Counts 1, 0, 0, 999 against 1000 in 50 cells come out as 0, 0, 0, 50; this loop makes
        // them 1, 0, 0, 49. The length stays 50, so bars remain comparable.
        if (counts[i] == 0 || cells[i] > 0) continue;
        const auto longest =
            static_cast<size_t>(std::max_element(cells.begin(), cells.end()) - cells.begin());
        if (cells[longest] > 1) {
            --cells[longest];
            cells[i] = 1;
        } else if (drawn < width) {
            // No part has a cell to spare, so the bar grows by one while there is room. Counts 1,
            // 1, 0, 0 against 1000 in 50 cells start with no cell at all and end with two.
            cells[i] = 1;
            ++drawn;
        }
    }
    return cells;
}

// Returns a half-open span: the second time already belongs to the next bucket. The last span is
// remembered even in const calls, so threads that print from one Stats at once need a lock.
std::pair<int64_t, int64_t> Stats::BucketOf(int64_t time) const {
    // The initial span from 0 to 0 holds no time, so the first call always works its bucket out.
    if (time >= lastBucket_.first && time < lastBucket_.second) return lastBucket_;
    std::tm broken = Broken(time, utc_);
    broken.tm_sec = 0;
    if (bucket_ != Bucket::kMinute) broken.tm_min = 0;
    if (bucket_ == Bucket::kDay) broken.tm_hour = 0;
    const int64_t start = Seconds(broken, utc_);
    // The next start comes from raising a calendar field, not from adding seconds, so that a local
    // day of 23 or 25 hours still ends at midnight. Seconds normalises a field that runs over,
    // such as January 32. In UTC by the hour, 1704445503 gives 1704445200 to 1704448800.
    switch (bucket_) {
        case Bucket::kMinute:
            ++broken.tm_min;
            break;
        case Bucket::kHour:
            ++broken.tm_hour;
            break;
        case Bucket::kDay:
            ++broken.tm_mday;
            break;
    }
    lastBucket_ = {start, Seconds(broken, utc_)};
    return lastBucket_;
}

// PrintChart measures the first label only and counts on the others being as wide, which these
// formats of fixed-width fields are meant to keep.
std::string Stats::BucketLabel(int64_t start) const {
    const std::tm broken = Broken(start, utc_);
    char text[32];
    const char* format = bucket_ == Bucket::kMinute ? "%Y-%m-%d %H:%M"
                         : bucket_ == Bucket::kHour ? "%Y-%m-%d %H:00"
                                                    : "%Y-%m-%d %a";
    std::strftime(text, sizeof text, format, &broken);
    return text;
}

void Stats::Add(const Entry& entry, uint64_t count) {
    const size_t levelClass = LevelClassOf(entry.level);
    total_ += count;
    // Looks up with a view of the name; a key with its own copy is made just for a module's first
    // entry.
    auto module = modules_.find(ModuleView{entry.moduleId, entry.module});
    if (module == modules_.end()) {
        module = modules_.emplace(ModuleKey{entry.moduleId, entry.module}, LevelCounts{}).first;
    }
    module->second[levelClass] += count;
    const auto folder = static_cast<size_t>(entry.folder);
    // Grows to the highest folder seen, with zeros for those skipped, so the table may be shorter
    // than the list of folders read.
    if (folder >= folders_.size()) folders_.resize(folder + 1);
    folders_[folder][levelClass] += count;
    // Such an entry is already in the total and in its module and folder, but gets no bucket, so
    // the buckets may sum to less than the total.
    if (entry.time < 0) {
        unknownTime_ += count;
        return;
    }
    // Entries in time order mostly stay in one bucket and skip the map. The kept pointer holds
    // because std::map does not move its nodes on insertion and no bucket is erased.
    if (added_.counts == nullptr || entry.time < added_.span.first ||
        entry.time >= added_.span.second) {
        added_.span = BucketOf(entry.time);
        added_.counts = &buckets_[added_.span.first];
    }
    (*added_.counts)[levelClass] += count;
}

// Neither bucket nor clock is compared here. Buckets are matched by their start, so counts of
// another bucket size or clock would mix spans of different lengths or places.
void Stats::Merge(const Stats& other) {
    for (const auto& [start, counts] : other.buckets_) {
        // A bucket not seen before starts with zeros, as operator[] value-initialises it; the
        // modules below work the same way.
        LevelCounts& into = buckets_[start];
        for (size_t i = 0; i < kLevelClasses; ++i) into[i] += counts[i];
    }
    for (const auto& [key, counts] : other.modules_) {
        LevelCounts& into = modules_[key];
        for (size_t i = 0; i < kLevelClasses; ++i) into[i] += counts[i];
    }
    // Only ever grows, so that folders known to this side alone keep their counts.
    if (folders_.size() < other.folders_.size()) folders_.resize(other.folders_.size());
    for (size_t f = 0; f < other.folders_.size(); ++f) {
        for (size_t i = 0; i < kLevelClasses; ++i) folders_[f][i] += other.folders_[f][i];
    }
    total_ += other.total_;
    unknownTime_ += other.unknownTime_;
}

size_t Stats::bytes() const {
    // A map node's links and colour beside its pair.
    constexpr size_t kNode = 4 * sizeof(void*);
    // Capacity is counted, not size, since the spare room is held as well.
    size_t bytes = sizeof *this + buckets_.size() * (kNode + sizeof(int64_t) + sizeof(LevelCounts)) +
                   folders_.capacity() * sizeof(LevelCounts);
    for (const auto& [key, counts] : modules_) {
        // A short name that the string keeps within itself is counted twice, which errs on the
        // high side.
        bytes += kNode + sizeof key + key.name.capacity() + sizeof counts;
    }
    return bytes;
}

std::vector<Stats::ModuleCounts> Stats::Modules() const {
    std::vector<ModuleCounts> modules;
    for (const auto& [key, counts] : modules_) modules.push_back({key.id, key.name, counts});
    // Modules with equal sums keep the map's order, by id and then name, with those without an id
    // first, so the same counts print the same way each time.
    std::stable_sort(modules.begin(), modules.end(),
                     [](const auto& a, const auto& b) { return Sum(a.counts) > Sum(b.counts); });
    return modules;
}

void Stats::PrintChart(FILE* out, const Chart& chart) const {
    if (total_ == 0) {
        Put(out, "No entries.\n");
        return;
    }
    PutLegend(out, BucketName(bucket_), total_, chart.color);
    uint64_t scale = 0;
    // The busiest bucket sets the scale, and its sum, the widest number in the rows, sets the
    // width of the count column.
    for (const auto& [start, counts] : buckets_) scale = std::max(scale, Sum(counts));
    const size_t countWidth = std::to_string(scale).size();
    const size_t labelWidth = BucketLabel(buckets_.begin()->first).size();
    const size_t used = labelWidth + 2 + countWidth + 2;
    // The bar gets what the label, the count and two gaps of two leave. A day label of 14 and a
    // count of 3 use 21 of 80 columns and leave 59. The comparison comes first because the
    // subtraction is unsigned; at 10 cells the bar stops shrinking, even if rows then outrun the
    // terminal.
    const size_t width = chart.columns > used + 10 ? chart.columns - used : 10;
    // Every bucket from the first to the last, the empty ones too: a gap is news.
    for (int64_t start = buckets_.begin()->first; start <= buckets_.rbegin()->first;) {
        const auto found = buckets_.find(start);
        const LevelCounts counts = found != buckets_.end() ? found->second : LevelCounts{};
        std::string text = fmt::format("{:<{}}  {:>{}}  ", BucketLabel(start), labelWidth,
                                       Sum(counts), countWidth);
        const auto cells = BarCells(counts, scale, width);
        for (size_t i = 0; i < kLevelClasses; ++i) AddCells(&text, i, cells[i], chart.color);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += '\n';
        Put(out, text);
        const auto next = BucketOf(start).second;
        // Goes an hour on where the calendar yields no later start, since the loop must advance to
        // end.
        start = next > start ? next : start + 3600;
    }
    // The legend's total includes these entries though no row does.
    if (unknownTime_ > 0) Put(out, fmt::format("({} entries of unknown time)\n", unknownTime_));
    PutBusiestModules(out, Modules(), chart, countWidth);
}

// Lists only buckets that hold entries, where the chart fills the gaps, and all modules, not just
// the top ones. Entries of unknown time show in the module lines alone.
void Stats::PrintJsonLines(FILE* out) const {
    // ordered_json writes keys in the order they are set, so the order of these statements is the
    // order in the output.
    const auto counted = [](nlohmann::ordered_json& line, const LevelCounts& counts) {
        line["entries"] = Sum(counts);
        for (size_t i = 0; i < kLevelClasses; ++i) line[LevelClassName(i)] = counts[i];
    };
    const auto print = [out](const nlohmann::ordered_json& line) {
        // Bytes in a name that are not valid UTF-8 are replaced; by default dump would throw on
        // them and cut the output short.
        Put(out,
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    };
    for (const auto& [start, counts] : buckets_) {
        nlohmann::ordered_json line;
        line["type"] = BucketName(bucket_);
        line["start"] = IsoTime(start, utc_);
        line["epoch"] = start;
        counted(line, counts);
        print(line);
    }
    const std::vector<ModuleCounts> modules = Modules();
    for (const ModuleCounts& module : modules) {
        nlohmann::ordered_json line;
        line["type"] = "module";
        line["module"] = ModuleLabel(module.name, module.id);
        // Left out, not written as null, when the module has no id.
        if (module.id) line["module_id"] = *module.id;
        counted(line, module.counts);
        print(line);
    }
}

namespace {

// Every folder read, those without entries too: a silent device is news.
LevelCounts CountsOfFolder(const std::vector<LevelCounts>& folders, size_t folder) {
    // The table ends at the highest folder that had an entry, so a folder past its end reads as
    // zeros.
    return folder < folders.size() ? folders[folder] : LevelCounts{};
}

}  // namespace

// `labels` is matched by place: label f names the folder whose entries carry `folder` f.
void Stats::PrintFolderChart(FILE* out, const Chart& chart,
                             const std::vector<std::string>& labels) const {
    if (total_ == 0) {
        Put(out, "No entries.\n");
        return;
    }
    PutLegend(out, "folder", total_, chart.color);
    uint64_t scale = 0;
    size_t labelWidth = 0;
    for (size_t f = 0; f < labels.size(); ++f) {
        // Labels differ in length, unlike those of buckets, so each one is measured.
        scale = std::max(scale, Sum(CountsOfFolder(folders_, f)));
        labelWidth = std::max(labelWidth, labels[f].size());
    }
    const size_t countWidth = std::to_string(scale).size();
    const size_t used = labelWidth + 2 + countWidth + 2;
    const size_t width = chart.columns > used + 10 ? chart.columns - used : 10;
    for (size_t f = 0; f < labels.size(); ++f) {
        const LevelCounts counts = CountsOfFolder(folders_, f);
        std::string text =
            fmt::format("{:<{}}  {:>{}}  ", labels[f], labelWidth, Sum(counts), countWidth);
        const auto cells = BarCells(counts, scale, width);
        for (size_t i = 0; i < kLevelClasses; ++i) AddCells(&text, i, cells[i], chart.color);
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += '\n';
        Put(out, text);
    }
    PutBusiestModules(out, Modules(), chart, countWidth);
}

// Has no early way out for an empty count: each folder then still gets its line, with zeros.
void Stats::PrintFolderJsonLines(FILE* out, const std::vector<std::string>& labels) const {
    for (size_t f = 0; f < labels.size(); ++f) {
        const LevelCounts counts = CountsOfFolder(folders_, f);
        nlohmann::ordered_json line;
        line["type"] = "folder";
        line["folder"] = labels[f];
        line["entries"] = Sum(counts);
        for (size_t i = 0; i < kLevelClasses; ++i) line[LevelClassName(i)] = counts[i];
        Put(out, line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    }
}

}  // namespace logpi::reader
