#include "host/viewer/range_counting.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <utility>

#include "host/reader/reading.h"
#include "host/reader/work_pool.h"
#include "host/viewer/request_control.h"

namespace logpi::viewer {
namespace {

// A large date's file is counted in parts of about this size, on several
// threads: a part's notes and counts hold about a quarter of its bytes.
constexpr uint64_t kPartBytes = uint64_t{1} << 20;

// What counting needs of an entry, in a sixth of its room.
struct CountedDate {
    struct Module {
        std::optional<uint32_t> id;
        std::string name;
    };
    struct Line {
        int64_t time;
        int32_t level;
        uint32_t module;  // into `modules`
    };
    std::vector<Module> modules;
    std::vector<Line> lines;

    uint32_t ModuleOf(const reader::Entry& entry) {
        if (!modules.empty() && SameModule(modules[last], entry)) return last;
        for (size_t i = 0; i < modules.size(); ++i) {
            if (SameModule(modules[i], entry)) return last = static_cast<uint32_t>(i);
        }
        modules.push_back({entry.moduleId, entry.module});
        return last = static_cast<uint32_t>(modules.size() - 1);
    }

  private:
    static bool SameModule(const Module& module, const reader::Entry& entry) {
        return module.id == entry.moduleId && module.name == entry.module;
    }
    uint32_t last = 0;
};

// The entries of a part of a date's file, noted and then read straight
// through once: counting needs no time order, and in time order the files
// of a thousand folders take turns, each turn reopening one. A part holds
// the notes of a few megabytes of a file, whatever the size of the date.
CountedDate CountPart(RequestReading& reading, const reader::LogReader::FilePart& part) {
    CountedDate counted;
    reader::DateIndex index;
    reader::ReadLimits limits;
    limits.filter = &reading.filter;
    limits.index = &index;
    reading.reader.NotePart(part, limits);
    counted.lines.reserve(index.lines.size());
    reader::Entry scratch;
    reading.reader.ReadIndexed(index, scratch, [&](const reader::Entry& entry) {
        if (reading.exclusion.Excludes(entry)) return;
        counted.lines.push_back({entry.time, entry.level, counted.ModuleOf(entry)});
    });
    return counted;
}

// Hands out what was counted of a part as entries again, through `scratch`.
void HandOut(const CountedDate& counted, reader::Entry& scratch,
             const std::function<void(const reader::Entry&)>& count) {
    for (const CountedDate::Line& line : counted.lines) {
        const CountedDate::Module& module = counted.modules[line.module];
        scratch.time = line.time;
        scratch.level = line.level;
        scratch.moduleId = module.id;
        scratch.module = module.name;
        count(scratch);
    }
}

}  // namespace

void CountRange(RequestReading& reading, const std::vector<std::string>& dates,
                const std::function<void(const reader::Entry&)>& count,
                const std::function<void()>& endOfDate) {
    const size_t jobs = std::min<size_t>(reader::AvailableProcessors(), 8);
    // Each thread a part of a large date too, one ahead of them waiting.
    std::vector<std::pair<size_t, reader::LogReader::FilePart>> parts;
    for (size_t d = 0; d < dates.size(); ++d) {
        for (const auto& part : reading.reader.PartsOf(dates[d], kPartBytes)) {
            parts.emplace_back(d, part);
        }
    }
    reader::WorkPool pool(jobs);
    std::deque<std::future<CountedDate>> ahead;
    size_t next = 0;
    const auto startNext = [&] {
        ahead.push_back(pool.Run(next, [&reading, part = parts[next].second] {
            return CountPart(reading, part);
        }));
        ++next;
    };
    reader::Entry scratch;
    size_t ended = 0;  // dates
    try {
        while (next < parts.size() && ahead.size() <= jobs) startNext();
        for (size_t p = 0; p < parts.size(); ++p) {
            const CountedDate counted = ahead.front().get();
            ahead.pop_front();
            if (next < parts.size()) startNext();
            for (; ended < parts[p].first; ++ended) endOfDate();
            // Past its deadline a reading is neither kept nor counted: what
            // is left is let go of at once, a part at a time.
            if (!CurrentRequestCancelled()) HandOut(counted, scratch, count);
        }
        for (; ended < dates.size(); ++ended) endOfDate();
    } catch (...) {
        // The threads still reading stop at their next line.
        reading.reader.Stop();
        throw;
    }
}

}  // namespace logpi::viewer
