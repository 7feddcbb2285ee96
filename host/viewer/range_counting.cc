#include "host/viewer/range_counting.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <future>
#include <optional>

#include "host/reader/reading.h"
#include "host/reader/work_pool.h"

namespace logpi::viewer {
namespace {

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

// A date's entries noted in the order of its files, each file read straight
// through once: counting needs no time order, and in time order the files of
// a thousand folders take turns, each turn reopening one.
CountedDate CountDate(RequestReading& reading, const std::string& date) {
    CountedDate counted;
    reader::DateIndex index;
    reader::ReadLimits limits;
    limits.filter = &reading.filter;
    limits.index = &index;
    reader::EntryList unused;
    reading.reader.ReadDate(date, &unused, false, limits);
    counted.lines.reserve(index.lines.size());
    reader::Entry scratch;
    reading.reader.ReadIndexed(index, scratch, [&](const reader::Entry& entry) {
        if (reading.exclusion.Excludes(entry)) return;
        counted.lines.push_back({entry.time, entry.level, counted.ModuleOf(entry)});
    });
    return counted;
}

// Hands out what was counted of a date as entries again, through `scratch`.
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
    reader::WorkPool pool(jobs);
    std::deque<std::future<CountedDate>> ahead;
    size_t next = 0;
    const auto startNext = [&] {
        ahead.push_back(
            pool.Run(next, [&reading, &date = dates[next]] { return CountDate(reading, date); }));
        ++next;
    };
    reader::Entry scratch;
    try {
        while (next < dates.size() && ahead.size() < jobs) startNext();
        while (!ahead.empty()) {
            const CountedDate counted = ahead.front().get();
            ahead.pop_front();
            if (next < dates.size()) startNext();
            HandOut(counted, scratch, count);
            endOfDate();
        }
    } catch (...) {
        // The threads still reading stop at their next line.
        reading.reader.Stop();
        throw;
    }
}

}  // namespace logpi::viewer
