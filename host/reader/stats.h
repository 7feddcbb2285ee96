// logcore stats: how many entries per day or hour and level, and which
// modules wrote most; a chart for the terminal or JSON lines.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/reader/documents.h"

namespace logpi::reader {

// Critical (100 and above), Error (75), Warning (50), Verbose and below.
inline constexpr size_t kLevelClasses = 4;
size_t LevelClassOf(int32_t level);
const char* LevelClassName(size_t levelClass);
// The lowest level of the class.
int32_t LevelClassMinimum(size_t levelClass);

using LevelCounts = std::array<uint64_t, kLevelClasses>;

// Cells of a stacked bar of `width` cells for `counts` against `scale`: each
// class in proportion, a class with entries never less than one cell while
// the bar has any room.
std::array<size_t, kLevelClasses> BarCells(const LevelCounts& counts, uint64_t scale, size_t width);

// The span of time that one count covers, in local time (or UTC).
enum class Bucket { kMinute, kHour, kDay };
const char* BucketName(Bucket bucket);

uint64_t Sum(const LevelCounts& counts);

class Stats {
  public:
    Stats(Bucket bucket, bool utc) : bucket_(bucket), utc_(utc) {}
    // Counts of the same bucket and clock, none yet.
    Stats Blank() const { return Stats(bucket_, utc_); }

    void Add(const Entry& entry) { Add(entry, 1); }
    // `count` entries like `entry`: of its time's bucket, level, module and folder.
    void Add(const Entry& entry, uint64_t count);
    // Adds what `other` counted, of the same bucket and clock: a range counted
    // date by date, some dates counted before.
    void Merge(const Stats& other);
    // The memory the counts hold, near enough to bound a cache by.
    size_t bytes() const;

    struct ModuleCounts {
        std::optional<uint32_t> id;
        std::string name;
        LevelCounts counts;
    };
    // By the start of each bucket that holds entries.
    const std::map<int64_t, LevelCounts>& buckets() const { return buckets_; }
    // The busiest first.
    std::vector<ModuleCounts> Modules() const;

    struct Chart {
        size_t columns = 80;  // the terminal's width
        size_t top = 5;       // modules listed
        bool color = false;
    };
    void PrintChart(FILE* out, const Chart& chart) const;
    void PrintJsonLines(FILE* out) const;
    // The counts of each folder, named by `labels` (LogReader::folders), in
    // place of those of each bucket.
    void PrintFolderChart(FILE* out, const Chart& chart, const std::vector<std::string>& labels) const;
    void PrintFolderJsonLines(FILE* out, const std::vector<std::string>& labels) const;

    uint64_t total() const { return total_; }

  private:
    // The bucket that holds `time`: its start and the start of the next.
    std::pair<int64_t, int64_t> BucketOf(int64_t time) const;
    std::string BucketLabel(int64_t start) const;

    Bucket bucket_;
    bool utc_;
    std::map<int64_t, LevelCounts> buckets_;
    struct ModuleKey {
        std::optional<uint32_t> id;
        std::string name;
    };
    // Finds a module by an entry's id and name without copying the name.
    struct ModuleOrder {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            if (a.id != b.id) return a.id < b.id;
            return std::string_view(a.name) < std::string_view(b.name);
        }
    };
    struct ModuleView {
        std::optional<uint32_t> id;
        std::string_view name;
    };
    std::map<ModuleKey, LevelCounts, ModuleOrder> modules_;
    std::vector<LevelCounts> folders_;  // by Entry::folder
    uint64_t total_ = 0;
    uint64_t unknownTime_ = 0;
    mutable std::pair<int64_t, int64_t> lastBucket_{0, 0};
    // The bucket the last entry went to; entries come in time order. A copy
    // starts without it: it points into the map it was found in.
    struct AddedBucket {
        std::pair<int64_t, int64_t> span{0, 0};
        LevelCounts* counts = nullptr;
        AddedBucket() = default;
        AddedBucket(const AddedBucket&) {}
        AddedBucket& operator=(const AddedBucket&) {
            counts = nullptr;
            return *this;
        }
    };
    AddedBucket added_;
};

}  // namespace logpi::reader
