// Counts the pauses of the search. The program defines nanosleep itself and
// exports it, so the wx library that the plug-in sleeps through binds to it.
#pragma once

#include <cstdint>

namespace logpi::bench {

struct SleepTally {
    uint64_t calls = 0;
    double requestedSeconds = 0;
    double sleptSeconds = 0;  // wall time spent inside the calls
};

SleepTally Sleeps();

}  // namespace logpi::bench
