/*
 * Keeps the entries of whole dates in memory up to a byte limit, dropping the least recently used
 * first. The list holds the dates in order of use and the map points into it by key; both, and the
 * byte total, change together under one mutex.
 */
#include "host/logcore/viewer/date_cache.h"

namespace logpi::logcore {
namespace {

// A string's own bytes beyond the object, when it holds more than fits in it.
size_t HeapBytes(const std::string& text) {
    return text.capacity() > sizeof(std::string) - 1 ? text.capacity() + 1 : 0;
}

}  // namespace

size_t BytesOf(const DateEntries& date) {
    size_t bytes = sizeof date;
    for (const Entry& entry : date.entries) {
        bytes +=
            sizeof entry + HeapBytes(entry.module) + HeapBytes(entry.text) + HeapBytes(entry.line);
    }
    for (const std::string& file : date.dayFiles) bytes += sizeof file + HeapBytes(file);
    bytes += date.lines.files.capacity() * sizeof(DateIndex::File) +
             date.lines.lines.capacity() * sizeof(DateIndex::Line);
    return bytes;
}

std::shared_ptr<const DateEntries> DateCache::Find(const std::string& key) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = byKey_.find(key);
    if (found == byKey_.end()) return nullptr;
    // Splicing moves the node without invalidating its iterator, so the map needs no update.
    dates_.splice(dates_.begin(), dates_, found->second);
    return dates_.front().date;
}

void DateCache::Keep(const std::string& key, std::shared_ptr<const DateEntries> date) {
    // The key is counted twice, as the list and the map each hold a copy. `date` must not be null.
    const size_t bytes = BytesOf(*date) + 2 * key.size();
    const std::lock_guard<std::mutex> lock(mutex_);
    // The old value goes first, even when the new one then proves too large to keep.
    if (const auto found = byKey_.find(key); found != byKey_.end()) Drop(found->second);
    if (bytes > maximumBytes_) return;
    dates_.push_front(Held{key, std::move(date), bytes});
    byKey_[key] = dates_.begin();
    held_ += bytes;
    while (held_ > maximumBytes_) Drop(std::prev(dates_.end()));
}

size_t DateCache::heldBytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

void DateCache::Drop(Order::iterator at) {
    // The caller holds the mutex. The map entry goes before the node, which owns the key used to
    // find it.
    held_ -= at->bytes;
    byKey_.erase(at->key);
    dates_.erase(at);
}

}  // namespace logpi::logcore
