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

#include "host/viewer/memory_budget.h"

namespace logpi::viewer {

// `BytesOf(const Value&)`, found beside Value, tells what a value holds.
template <typename Value>
class RecentCache {
  public:
    // Holds at most `maximumBytes` in all; a value larger than that is not
    // kept. With a budget, what it holds is taken from it too, and let go
    // of when a request needs the room.
    explicit RecentCache(size_t maximumBytes, MemoryBudget* budget = nullptr)
        : maximumBytes_(maximumBytes), budget_(budget) {
        if (budget_ != nullptr) budget_->AddYielding([this](size_t bytes) { Yield(bytes); });
    }
    ~RecentCache() {
        if (budget_ != nullptr) budget_->Give(heldBytes_);
    }
    RecentCache(const RecentCache&) = delete;
    RecentCache& operator=(const RecentCache&) = delete;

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
        while (heldBytes_ + bytes > maximumBytes_) Drop(std::prev(held_.end()));
        while (budget_ != nullptr && !budget_->TryTake(bytes)) {
            if (held_.empty()) return;
            Drop(std::prev(held_.end()));
        }
        held_.push_front(Held{key, std::move(value), bytes});
        byKey_[key] = held_.begin();
        heldBytes_ += bytes;
    }

    // Lets go of the least recently used until `bytes` are freed, or all.
    void Yield(size_t bytes) {
        const std::lock_guard<std::mutex> lock(mutex_);
        size_t freed = 0;
        while (freed < bytes && !held_.empty()) {
            freed += held_.back().bytes;
            Drop(std::prev(held_.end()));
        }
    }

    size_t maximumBytes() const { return maximumBytes_; }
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
        if (budget_ != nullptr) budget_->Give(at->bytes);
        byKey_.erase(at->key);
        held_.erase(at);
    }

    mutable std::mutex mutex_;
    size_t maximumBytes_;
    MemoryBudget* budget_;
    size_t heldBytes_ = 0;
    Order held_;
    std::map<std::string, typename Order::iterator> byKey_;
};

}  // namespace logpi::viewer
