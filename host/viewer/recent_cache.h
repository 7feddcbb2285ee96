// What was read lately, kept within a number of bytes, the least recently
// used going first.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace logpi::viewer {

// `BytesOf(const Value&)`, found beside Value, tells what a value holds.
template <typename Value>
class RecentCache {
  public:
    // Holds at most `maximumBytes` in all; a value larger than that is not kept.
    explicit RecentCache(size_t maximumBytes) : maximumBytes_(maximumBytes) {}

    // `key` names what the value was read from, and the state it was in.
    std::shared_ptr<const Value> Find(const std::string& key) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = byKey_.find(key);
        if (found == byKey_.end()) return nullptr;
        held_.splice(held_.begin(), held_, found->second);
        return held_.front().value;
    }

    void Keep(const std::string& key, std::shared_ptr<const Value> value) {
        const size_t bytes = BytesOf(*value) + 2 * key.size();
        const std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = byKey_.find(key); found != byKey_.end()) Drop(found->second);
        if (bytes > maximumBytes_) return;
        held_.push_front(Held{key, std::move(value), bytes});
        byKey_[key] = held_.begin();
        heldBytes_ += bytes;
        while (heldBytes_ > maximumBytes_) Drop(std::prev(held_.end()));
    }

    size_t heldBytes() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return heldBytes_;
    }

  private:
    struct Held {
        std::string key;
        std::shared_ptr<const Value> value;
        size_t bytes;
    };
    using Order = std::list<Held>;  // the most recently used first

    void Drop(typename Order::iterator at) {
        heldBytes_ -= at->bytes;
        byKey_.erase(at->key);
        held_.erase(at);
    }

    mutable std::mutex mutex_;
    size_t maximumBytes_;
    size_t heldBytes_ = 0;
    Order held_;
    std::map<std::string, typename Order::iterator> byKey_;
};

}  // namespace logpi::viewer
