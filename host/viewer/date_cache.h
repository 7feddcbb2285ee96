// The entries of recently read dates, kept so that a page that scrolls
// through a long day reads the day once, not once per screenful.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/reader/documents.h"
#include "host/viewer/recent_cache.h"
#include "host/reader/log_reader.h"

namespace logpi::viewer {

// One date's matching entries in the order shown, or some of them from
// `first` on; their `dayFile` indexes `dayFiles`, not the reader's list.
struct DateEntries {
    reader::EntryList entries;
    std::vector<std::string> dayFiles;
    size_t first = 0;
    // Instead of entries: where every matching line lies, in the order shown,
    // so that a page deep in a long date reads only its own lines. The
    // files' `dayFile` indexes `dayFiles`.
    reader::DateIndex lines;
};

// The memory a date's entries hold, near enough to bound a cache by.
size_t BytesOf(const DateEntries& date);

// Entries of the dates read lately: the cache a page that scrolls reads from.
using DateCache = RecentCache<DateEntries>;

}  // namespace logpi::viewer
