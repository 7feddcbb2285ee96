/*
 * Lets one thread cancel the work another does for a request, through a stop function the work
 * registers, and gives each thread a pointer to its current request. A stop function runs at most
 * once per registration, whichever of SetStop and Cancel comes first.
 */
#include "host/logcore/viewer/request_control.h"

namespace logpi::logcore {
namespace {

thread_local RequestControl* current = nullptr;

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
    // Already cancelled: the function is called at once, after the lock is released.
    if (now) now();
}

void RequestControl::ClearStop() {
    // Waits for a Cancel that is running the stop function, so once this returns that call has
    // ended.
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = nullptr;
}

void RequestControl::Cancel(const std::string& why) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // The first reason stands; later ones are ignored.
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

RequestControl* CurrentRequest() { return current; }

// Scopes nest: the destructor restores the request that was current before.
CurrentRequestScope::CurrentRequestScope(RequestControl* control) : previous_(current) {
    current = control;
}

CurrentRequestScope::~CurrentRequestScope() { current = previous_; }

}  // namespace logpi::logcore
