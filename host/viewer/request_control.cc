/*
 * Ends a request's work from another thread, measures how long it has worked, and limits how many
 * requests read at once. Cancel, called directly or by CheckDeadline, records the reason and runs
 * the function given to SetStop. A WorkSlot waits on its pool's count of free places and gives up
 * when its RequestControl is cancelled. A thread-local pointer, set and put back by
 * CurrentRequestScope, lets code deeper in the thread find its request.
 */
#include "host/viewer/request_control.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

namespace logpi::viewer {
namespace {

thread_local RequestControl* current = nullptr;

// hardware_concurrency may return 0, which becomes 2; 16 processors give 8 reading slots and 4 for
// downloads.
const size_t kSlots = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);

struct Slots {
    explicit Slots(size_t slots) : count(slots), free(slots) {}
    const size_t count;
    std::mutex mutex;
    std::condition_variable freed;
    size_t free;
};

Slots& TheSlots(WorkSlot::Pool pool) {
    static Slots reading(kSlots);
    static Slots downloads(std::max<size_t>(2, kSlots / 2));
    return pool == WorkSlot::Pool::kReading ? reading : downloads;
}

}  // namespace

void RequestControl::SetStop(std::function<void()> stop) {
    std::function<void()> now;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) {
            // Cancelled before there was anything to stop: the function runs below, on this thread
            // and outside the lock.
            now = stop;
        } else {
            stop_ = std::move(stop);
        }
    }
    if (now) now();
}

// Waits for a Cancel that is still running the function, so once this returns, what the function
// refers to may be destroyed.
void RequestControl::ClearStop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = nullptr;
}

// The function runs with the mutex held, so it must not call SetStop, ClearStop, Cancel or why on
// this object.
void RequestControl::Cancel(const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return;
    why_ = why;
    cancelled_ = true;
    // Under the lock, so that the work it ends cannot be gone meanwhile.
    if (stop_) stop_();
}

std::string RequestControl::why() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return why_;
}

int64_t RequestControl::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void RequestControl::PauseWork() {
    // Taking the start and leaving 0 in one step lets a second pause add nothing.
    const int64_t since = since_.exchange(0);
    if (since != 0) worked_ += Now() - since;
    CheckDeadline();
}

void RequestControl::ResumeWork() {
    int64_t paused = 0;
    // Starts the clock only when paused; a second resume keeps the earlier start.
    since_.compare_exchange_strong(paused, Now());
}

bool RequestControl::CheckDeadline() {
    if (limitMilliseconds_ <= 0 || cancelled_) return cancelled_;
    const int64_t since = since_;
    // With a limit of 2000 ms, 1.5 s worked before and 0.6 s in this stretch make 2.1 s, and the
    // request is cancelled.
    const int64_t worked = worked_ + (since != 0 ? Now() - since : 0);
    if (worked <= int64_t{limitMilliseconds_} * 1000000) return false;
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g s", limitMilliseconds_ / 1000.0);
    Cancel(std::string("the answer took longer than ") + limit);
    return true;
}

size_t WorkSlot::Count(Pool pool) {
    Slots& slots = TheSlots(pool);
    const std::lock_guard<std::mutex> lock(slots.mutex);
    return slots.count;
}

WorkSlot::WorkSlot(RequestControl* control, Pool pool) : pool_(pool) {
    Slots& slots = TheSlots(pool);
    std::unique_lock<std::mutex> lock(slots.mutex);
    // Woken now and then to see a cancellation, which no one signals here.
    while (slots.free == 0) {
        // Leaves `taken_` false, so the destructor gives back no place.
        if (control != nullptr && control->cancelled()) return;
        slots.freed.wait_for(lock, std::chrono::milliseconds(50));
    }
    --slots.free;
    taken_ = true;
}

WorkSlot::~WorkSlot() {
    if (!taken_) return;
    Slots& slots = TheSlots(pool_);
    {
        const std::lock_guard<std::mutex> lock(slots.mutex);
        ++slots.free;
    }
    slots.freed.notify_one();
}

RequestControl* CurrentRequest() { return current; }

bool CurrentRequestCancelled() { return current != nullptr && current->cancelled(); }

CurrentRequestScope::CurrentRequestScope(RequestControl* control) : previous_(current) {
    current = control;
}

CurrentRequestScope::~CurrentRequestScope() { current = previous_; }

}  // namespace logpi::viewer
