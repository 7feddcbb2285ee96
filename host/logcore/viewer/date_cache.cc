#include "host/logcore/viewer/date_cache.h"

namespace logpi::logcore {

std::shared_ptr<const DateEntries> DateCache::Find(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto at = dates_.begin(); at != dates_.end(); ++at) {
        if (at->first != key) continue;
        dates_.splice(dates_.begin(), dates_, at);
        return dates_.front().second;
    }
    return nullptr;
}

void DateCache::Keep(const std::string& key, std::shared_ptr<const DateEntries> date) {
    if (date->entries.size() > maximumEntries_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto at = dates_.begin(); at != dates_.end(); ++at) {
        if (at->first != key) continue;
        held_ -= at->second->entries.size();
        dates_.erase(at);
        break;
    }
    held_ += date->entries.size();
    dates_.emplace_front(key, std::move(date));
    while (held_ > maximumEntries_) {
        held_ -= dates_.back().second->entries.size();
        dates_.pop_back();
    }
}

}  // namespace logpi::logcore
