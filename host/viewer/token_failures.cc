/*
 * Keeps one burst of wrong tokens per address and turns its count into a time until which that
 * address is shut out. Failed adds a wrong token and sets that time, and SecondsShut reads it
 * without changing anything. Both work on the same map under one mutex and take the time from the
 * caller.
 */
#include "host/viewer/token_failures.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace logpi::viewer {

TokenFailures::TokenFailures(std::function<void(const std::string&)> say) : say_(std::move(say)) {
    if (!say_) {
        say_ = [](const std::string& line) {
            std::fprintf(stderr, "logcore: %s\n", line.c_str());
            std::fflush(stderr);
        };
    }
}

int TokenFailures::SecondsShut(const std::string& address, Clock::time_point now) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto burst = bursts_.find(address);
    if (burst == bursts_.end() || burst->second.shutUntil <= now) return 0;
    // Rounded up, so that 0.2 seconds left read as 1 and not as 0, which would mean open.
    const auto left = std::chrono::ceil<std::chrono::seconds>(burst->second.shutUntil - now);
    return static_cast<int>(std::max<long long>(left.count(), 1));
}

void TokenFailures::Failed(const std::string& address, Clock::time_point now) {
    const auto quiet = std::chrono::seconds(kQuietSeconds);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (bursts_.size() >= kAddresses && bursts_.count(address) == 0) {
        for (auto at = bursts_.begin(); at != bursts_.end();) {
            at = now - at->second.last > quiet ? bursts_.erase(at) : std::next(at);
        }
        // Many addresses at once: the oldest burst is forgotten, not the new one.
        if (bursts_.size() >= kAddresses) {
            bursts_.erase(std::min_element(
                bursts_.begin(), bursts_.end(),
                [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
        }
    }
    Burst& burst = bursts_[address];
    if (burst.failures > 0 && now - burst.last > quiet) burst = Burst{};
    burst.last = now;
    if (++burst.failures <= kFree) return;
    // The 6th failure gives 0 here and a wait of 1 second, the 7th 2, the 10th 16; from the 11th
    // on, 32 is cut to 30.
    const int beyond = std::min(burst.failures - kFree - 1, 5);
    burst.shutUntil = now + std::chrono::seconds(std::min(1 << beyond, kLongestWait));
    // True once in a burst. The lock is still held, so say_ must not call back into this object.
    if (burst.failures == kFree + 1) {
        say_(std::to_string(burst.failures) + " wrong tokens from " + address +
             "; its requests wait, longer after each further one");
    }
}

}  // namespace logpi::viewer
