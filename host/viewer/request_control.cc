#include "host/viewer/request_control.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace logpi::viewer {
namespace {

thread_local RequestControl* current = nullptr;

struct Slots {
    std::mutex mutex;
    std::condition_variable freed;
    size_t free = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);
};

Slots& TheSlots() {
    static Slots slots;
    return slots;
}

}  // namespace

void RequestControl::SetStop(std::function<void()> stop) {
    std::function<void()> now;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) {
            now = stop;
        } else {
            stop_ = std::move(stop);
        }
    }
    if (now) now();
}

void RequestControl::ClearStop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = nullptr;
}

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

WorkSlot::WorkSlot(RequestControl* control) {
    Slots& slots = TheSlots();
    std::unique_lock<std::mutex> lock(slots.mutex);
    // Woken now and then to see a cancellation, which no one signals here.
    while (slots.free == 0) {
        if (control != nullptr && control->cancelled()) return;
        slots.freed.wait_for(lock, std::chrono::milliseconds(50));
    }
    --slots.free;
    taken_ = true;
}

WorkSlot::~WorkSlot() {
    if (!taken_) return;
    Slots& slots = TheSlots();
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
