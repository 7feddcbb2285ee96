// What a histogram counted of one date, kept per version of the date's files
// and per question, so that a histogram asked again reads only what changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/viewer/recent_cache.h"
#include "host/reader/stats.h"

namespace logpi::viewer {

struct DateCounts {
    reader::Stats stats;
    uint64_t entries = 0;
};

inline size_t BytesOf(const DateCounts& counts) { return sizeof counts + counts.stats.bytes(); }

using CountsCache = RecentCache<DateCounts>;

}  // namespace logpi::viewer
