/*
 * Redraws one status line on standard error: each text first returns to the start of the line and
 * erases it, and shown_ tells whether a line is left to erase.
 */
#include "host/reader/progress_counter.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace logpi::reader {
namespace {

long long NowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ProgressCounter::ProgressCounter() : active_(isatty(STDERR_FILENO) != 0) {}

ProgressCounter::~ProgressCounter() { Clear(); }

void ProgressCounter::Add(size_t entries) {
    count_ += entries;
    if (!active_) return;
    const long long now = NowMilliseconds();
    // After the first, one redraw in 100 ms at most; entries skipped here are already in count_.
    if (shown_ && now - lastShownMs_ < 100) return;
    lastShownMs_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r\033[Ksearching: %zu entries received", count_);
    std::fflush(stderr);
}

void ProgressCounter::Clear() {
    if (!shown_) return;
    shown_ = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

}  // namespace logpi::reader
