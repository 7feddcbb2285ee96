#include "host/reader/date_windows.h"

#include <algorithm>
#include <map>
#include <utility>

namespace logpi::reader {
namespace {

// Adds the notes of one part to those of a window. The parts of a file come
// one after another, so a file noted in several parts is named once.
void Join(DateIndex* window, const DateIndex& part) {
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
        window->lines.push_back(line);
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
    Join(window, noted);
}

// Reads the date once: its notes kept while they fit, its lines counted by
// second in any case, and where each part's times lie.
void DateWindows::Count(DateIndex* whole) {
    std::map<int32_t, uint64_t> bySecond;
    bool fits = true;
    for (const LogReader::FilePart& where : reader_.PartsOf(date_, partBytes_)) {
        Part part{where};
        DateIndex noted;
        NoteInto(part, INT32_MIN, INT32_MAX, &noted);
        // Counted a run of one second at a time: a file in time order has
        // a few hundred of them in a part, not a map step per line.
        for (size_t i = 0; i < noted.lines.size();) {
            const int32_t second = noted.lines[i].time;
            size_t end = i + 1;
            while (end < noted.lines.size() && noted.lines[end].time == second) ++end;
            bySecond[second] += end - i;
            part.earliest = std::min(part.earliest, second);
            part.latest = std::max(part.latest, second);
            i = end;
        }
        parts_.push_back(part);
        if (!fits) continue;
        Join(whole, noted);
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
    for (const auto& [second, count] : bySecond) {
        if (count > mostLines_ || (held > 0 && held + count > mostLines_)) {
            if (second > from) windows_.push_back({static_cast<int32_t>(from), second - 1});
            from = second;
            held = 0;
        }
        if (count > mostLines_) {
            windows_.push_back({second, second});
            from = int64_t{second} + 1;
            continue;
        }
        held += count;
    }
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
