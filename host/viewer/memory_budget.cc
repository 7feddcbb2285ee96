/*
 * Counts the bytes that requests hold against one fixed limit, without allocating them itself. A
 * MemoryShare takes from the shared MemoryBudget and remembers its own part; Add may make caches
 * yield and cancels the request when refused, while Borrow does neither.
 */
#include "host/viewer/memory_budget.h"

#include <algorithm>

#include "host/viewer/request_control.h"

namespace logpi::viewer {

bool MemoryBudget::TryTake(size_t bytes) {
    size_t held = held_;
    // A failed exchange reloads held, so the fit is checked again against the new value.
    do {
        // Testing bytes > bytes_ first keeps the subtraction from wrapping. With a limit of 100
        // and 70 held, 40 is refused because 70 > 60.
        if (bytes > bytes_ || held > bytes_ - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
}

bool MemoryBudget::TakeForRequest(size_t bytes) {
    if (TryTake(bytes)) return true;
    for (const auto& yield : yielding_) {
        yield(bytes);
        if (TryTake(bytes)) return true;
    }
    return false;
}

std::string MemoryBudget::RefusalText() const {
    const std::string size = bytes_ % (1 << 20) == 0 ? std::to_string(bytes_ >> 20) + " MiB"
                                                     : std::to_string(bytes_ >> 10) + " KiB";
    return "the server's memory for answers (" + size + ") is in use: try again later";
}

bool MemoryShare::Add(size_t bytes) {
    if (budget_.TakeForRequest(bytes)) {
        held_ += bytes;
        return true;
    }
    if (control_ != nullptr) control_->Cancel(budget_.RefusalText());
    return false;
}

bool MemoryShare::AtLeast(size_t bytes) {
    if (bytes <= held_) return true;
    return Add(bytes - held_ + kStep);
}

bool MemoryShare::Borrow(size_t bytes) {
    if (!budget_.TryTake(bytes)) return false;
    held_ += bytes;
    return true;
}

void MemoryShare::GiveBack(size_t bytes) {
    // Giving back more than this share holds would wrap held_ and return bytes that belong to
    // others.
    bytes = std::min(bytes, held_);
    budget_.Give(bytes);
    held_ -= bytes;
}

}  // namespace logpi::viewer
