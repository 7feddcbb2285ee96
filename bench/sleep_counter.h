// Counts the pauses of the search, and can skip them. The program defines
// nanosleep itself and exports it, so the wx library that the plug-in sleeps
// through binds to it.
#pragma once

#include <cstdint>

namespace logpi::bench {

struct SleepTally {
    uint64_t calls = 0;
    double requestedSeconds = 0;
    double sleptSeconds = 0;  // wall time spent inside the calls
};

SleepTally Sleeps();

// While set, nanosleep counts its calls and returns at once: the search's
// work without its pauses, whose wake-ups cost a virtual machine more than the
// sleep calls themselves.
void SkipSleeps(bool skip);

}  // namespace logpi::bench
