// The memory that every request of a server together may hold, the caches
// of what was read lately included: past it a request ends in a 503 that
// says so, before it allocates, never in an allocation that fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace logpi::viewer {

class RequestControl;

class MemoryBudget {
  public:
    explicit MemoryBudget(size_t bytes) : bytes_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    size_t bytes() const { return bytes_; }
    size_t held() const { return held_; }

    // Takes `bytes` when they fit beside what is held; false otherwise.
    bool TryTake(size_t bytes);
    void Give(size_t bytes) { held_ -= bytes; }

    // What a cache lets go of when a request needs the room: called with
    // the bytes wanted, it frees some of what it holds (giving them back).
    // Before any request; the caches must outlive the budget's use.
    void AddYielding(std::function<void(size_t)> yield) { yielding_.push_back(std::move(yield)); }
    // TryTake for a request: the caches make room first when there is none.
    bool TakeForRequest(size_t bytes);

    // "the server's memory for answers (160 MiB) is in use: try again later".
    std::string RefusalText() const;

  private:
    const size_t bytes_;
    std::atomic<size_t> held_{0};
    std::vector<std::function<void(size_t)>> yielding_;
};

// One request's part of the budget, grown as its holdings grow and given
// back when it goes. Past the budget it cancels `control` (when given) with
// the budget's refusal, which the answer's 503 names.
class MemoryShare {
  public:
    MemoryShare(MemoryBudget& budget, RequestControl* control)
        : budget_(budget), control_(control) {}
    ~MemoryShare() { budget_.Give(held_); }
    MemoryShare(const MemoryShare&) = delete;
    MemoryShare& operator=(const MemoryShare&) = delete;

    // Holds `bytes` more; false, the request cancelled, when they do not fit.
    bool Add(size_t bytes);
    // Holds at least `bytes` in all, taken in steps so that a growing answer
    // asks now and then, not at every entry.
    bool AtLeast(size_t bytes);
    // Holds `bytes` more when they fit as things are, without asking the
    // caches for room or cancelling the request: for room it can do without.
    bool Borrow(size_t bytes);
    void GiveBack(size_t bytes);
    size_t held() const { return held_; }

  private:
    static constexpr size_t kStep = 256 << 10;
    MemoryBudget& budget_;
    RequestControl* control_;
    size_t held_ = 0;
};

}  // namespace logpi::viewer
