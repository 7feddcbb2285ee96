// The entries of recently read dates, kept so that a page that scrolls
// through a long day reads the day once, not once per screenful.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/logcore/documents.h"
#include "host/reader/log_reader.h"

namespace logpi::logcore {

// One date's matching entries in the order shown, or some of them from
// `first` on; their `dayFile` indexes `dayFiles`, not the reader's list.
struct DateEntries {
    EntryList entries;
    std::vector<std::string> dayFiles;
    size_t first = 0;
    // Instead of entries: where every matching line lies, in the order shown,
    // so that a page deep in a long date reads only its own lines. The
    // files' `dayFile` indexes `dayFiles`.
    DateIndex lines;
};

// The memory a date's entries hold, near enough to bound a cache by.
size_t BytesOf(const DateEntries& date);

class DateCache {
  public:
    // Holds at most `maximumBytes` in all, the least recently used going
    // first; a date larger than that is not kept.
    explicit DateCache(size_t maximumBytes) : maximumBytes_(maximumBytes) {}

    // `key` names the filters, the date and the state of its files.
    std::shared_ptr<const DateEntries> Find(const std::string& key);
    void Keep(const std::string& key, std::shared_ptr<const DateEntries> date);

    size_t heldBytes() const;

  private:
    struct Held {
        std::string key;
        std::shared_ptr<const DateEntries> date;
        size_t bytes;
    };
    using Order = std::list<Held>;  // the most recently used first

    void Drop(Order::iterator at);

    mutable std::mutex mutex_;
    size_t maximumBytes_;
    size_t held_ = 0;
    Order dates_;
    std::map<std::string, Order::iterator> byKey_;
};

}  // namespace logpi::logcore
