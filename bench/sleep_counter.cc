/*
 * Replaces nanosleep for code that binds to this program's symbol, adding each call to one
 * process-wide tally that Sleeps hands out as a copy.
 */
#include "bench/sleep_counter.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "bench/measure.h"

namespace logpi::bench {
namespace {

SleepTally tally;
bool skipping = false;

}  // namespace

SleepTally Sleeps() { return tally; }

void SkipSleeps(bool skip) { skipping = skip; }

}  // namespace logpi::bench

extern "C" __attribute__((visibility("default"))) int nanosleep(const timespec* request,
                                                                timespec* remaining) noexcept {
    using logpi::bench::tally;
    const double started = logpi::bench::MonotonicSeconds();
    // The direct system call avoids calling this very function again. A skipped pause returns 0,
    // just as a completed sleep does.
    const long result = logpi::bench::skipping ? 0 : syscall(SYS_nanosleep, request, remaining);
    tally.sleptSeconds += logpi::bench::MonotonicSeconds() - started;
    ++tally.calls;
    if (request != nullptr) {
        tally.requestedSeconds +=
            static_cast<double>(request->tv_sec) + static_cast<double>(request->tv_nsec) * 1e-9;
    }
    return static_cast<int>(result);
}
