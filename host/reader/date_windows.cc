#include "host/reader/date_windows.h"

#include <algorithm>
#include <utility>

namespace logpi::reader {
namespace {

// Adds the notes of one part to those of a window. The parts of a file come
// one after another, so a file noted in several parts is named once. The
// room grows by doubling up to `most` lines, and then only as needed: a
// window just past it would otherwise hold twice its lines.
void Join(DateIndex* window, const DateIndex& part, size_t most) {
    std::vector<DateIndex::Line>& lines = window->lines;
    const size_t needed = lines.size() + part.lines.size();
    if (needed > lines.capacity()) {
        lines.reserve(std::max(needed, std::min(2 * lines.capacity(), most)));
    }
    std::vector<uint32_t> fileOf(part.files.size());
    for (size_t f = 0; f < part.files.size(); ++f) {
        const DateIndex::File& file = part.files[f];
        if (window->files.empty() || window->files.back().dayFile != file.dayFile ||
            window->files.back().inode != file.inode) {
            window->files.push_back(file);
        }
        fileOf[f] = static_cast<uint32_t>(window->files.size() - 1);
    }
    for (DateIndex::Line line : part.lines) {
        line.file = fileOf[line.file] & (DateIndex::kMostFiles - 1);
        lines.push_back(line);
    }
}

}  // namespace

DateWindows::DateWindows(LogReader& reader, const EntryFilter& filter, std::string date,
                         size_t mostLines, uint64_t partBytes)
    : reader_(reader),
      filter_(filter),
      date_(std::move(date)),
      mostLines_(std::max<size_t>(mostLines, 1)),
      partBytes_(partBytes) {}

void DateWindows::NoteInto(const Part& part, int32_t earliest, int32_t latest,
                           DateIndex* window) {
    DateIndex noted;
    ReadLimits limits;
    limits.filter = &filter_;
    limits.index = &noted;
    limits.earliest = earliest;
    limits.latest = latest;
    reader_.NotePart(part.where, limits);
    Join(window, noted, mostLines_);
}

namespace {

// Matching lines by second, over the span a date's lines cover: a few days
// at most, so that a stray time far off cannot make it large. A time beyond
// that span is counted in the second at its edge, which then holds more
// than one time.
class SecondCounts {
  public:
    void Add(int32_t second, uint32_t count) {
        if (counts_.empty()) first_ = second;
        if (second < first_) {
            const int64_t more = int64_t{first_} - second;
            if (more + static_cast<int64_t>(counts_.size()) > kMostSeconds) {
                wideFirst_ = true;
                second = first_;
            } else {
                counts_.insert(counts_.begin(), static_cast<size_t>(more), 0);
                first_ = second;
                wideFirst_ = false;
            }
        }
        if (int64_t{second} - first_ >= static_cast<int64_t>(counts_.size())) {
            const int64_t size = int64_t{second} - first_ + 1;
            if (size > kMostSeconds) {
                wideLast_ = true;
                second = static_cast<int32_t>(first_ + static_cast<int64_t>(counts_.size()) - 1);
            } else {
                counts_.resize(static_cast<size_t>(size), 0);
                wideLast_ = false;
            }
        }
        counts_[static_cast<size_t>(int64_t{second} - first_)] += count;
    }

    template <typename Each>
    void ForEach(const Each& each) const {
        for (size_t i = 0; i < counts_.size(); ++i) {
            if (counts_[i] == 0) continue;
            const bool wide = (i == 0 && wideFirst_) || (i + 1 == counts_.size() && wideLast_);
            each(static_cast<int32_t>(first_ + static_cast<int64_t>(i)), counts_[i], wide);
        }
    }

  private:
    static constexpr int64_t kMostSeconds = 4 * 86400;
    std::vector<uint32_t> counts_;
    int32_t first_ = 0;
    bool wideFirst_ = false, wideLast_ = false;
};

}  // namespace

// Reads the date once: its notes kept while they fit, its lines counted by
// second in any case, and where each part's times lie.
void DateWindows::Count(DateIndex* whole) {
    SecondCounts bySecond;
    bool fits = true;
    for (const LogReader::FilePart& where : reader_.PartsOf(date_, partBytes_)) {
        Part part{where};
        DateIndex noted;
        NoteInto(part, INT32_MIN, INT32_MAX, &noted);
        for (size_t i = 0; i < noted.lines.size();) {
            const int32_t second = noted.lines[i].time;
            size_t end = i + 1;
            while (end < noted.lines.size() && noted.lines[end].time == second) ++end;
            bySecond.Add(second, static_cast<uint32_t>(end - i));
            part.earliest = std::min(part.earliest, second);
            part.latest = std::max(part.latest, second);
            i = end;
        }
        parts_.push_back(part);
        if (!fits) continue;
        Join(whole, noted, mostLines_);
        if (whole->lines.size() > mostLines_) {
            fits = false;
            *whole = DateIndex();
        }
    }
    if (fits) {
        SortInTimeOrder(*whole);
        return;
    }
    // Windows of whole seconds that cover every time, so that a line written
    // since the count still falls in one; a second of more lines than a
    // window holds is a window of its own.
    int64_t from = INT32_MIN;
    uint64_t held = 0;
    bySecond.ForEach([&](int32_t second, uint64_t count, bool wide) {
        const bool alone = count > mostLines_ && !wide;
        if (alone || (held > 0 && held + count > mostLines_)) {
            if (second > from) windows_.push_back({static_cast<int32_t>(from), second - 1});
            from = second;
            held = 0;
        }
        if (alone) {
            windows_.push_back({second, second});
            from = int64_t{second} + 1;
            return;
        }
        held += count;
    });
    if (from <= INT32_MAX) windows_.push_back({static_cast<int32_t>(from), INT32_MAX});
}

bool DateWindows::Next(DateIndex* window) {
    *window = DateIndex();
    if (!counted_) {
        counted_ = true;
        Count(window);
        if (windows_.empty()) return true;
    }
    const auto holds = [](const Part& part, const Window& times) {
        // The last part of a file may have grown since it was counted.
        return part.where.end == UINT64_MAX ||
               (part.earliest <= times.latest && part.latest >= times.earliest);
    };
    while (window_ < windows_.size()) {
        const Window& times = windows_[window_];
        if (times.earliest == times.latest) {
            // Lines of one time are shown in the order of their files: a
            // part's notes are in order as they come.
            while (part_ < parts_.size()) {
                const Part& part = parts_[part_++];
                if (!holds(part, times)) continue;
                NoteInto(part, times.earliest, times.latest, window);
                if (!window->lines.empty()) return true;
            }
            part_ = 0;
            ++window_;
            continue;
        }
        for (const Part& part : parts_) {
            if (holds(part, times)) NoteInto(part, times.earliest, times.latest, window);
        }
        ++window_;
        if (window->lines.empty()) continue;
        SortInTimeOrder(*window);
        return true;
    }
    return false;
}

}  // namespace logpi::reader
