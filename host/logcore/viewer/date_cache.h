// The entries of recently read dates, kept so that a page that scrolls
// through a long day reads the day once, not once per screenful.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/logcore/documents.h"

namespace logpi::logcore {

// One date's matching entries in the order shown; their `dayFile` indexes
// `dayFiles`, not the reader's list.
struct DateEntries {
    EntryList entries;
    std::vector<std::string> dayFiles;
};

class DateCache {
  public:
    // Holds at most `maximumEntries` entries in all; a date with more is not kept.
    explicit DateCache(size_t maximumEntries) : maximumEntries_(maximumEntries) {}

    // `key` names the filters, the date and the state of its files.
    std::shared_ptr<const DateEntries> Find(const std::string& key);
    void Keep(const std::string& key, std::shared_ptr<const DateEntries> date);

  private:
    std::mutex mutex_;
    size_t maximumEntries_;
    size_t held_ = 0;
    // The most recently used first.
    std::list<std::pair<std::string, std::shared_ptr<const DateEntries>>> dates_;
};

}  // namespace logpi::logcore
