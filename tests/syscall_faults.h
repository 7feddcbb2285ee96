// Faults at the real C library calls, below the Env seam: this test program
// defines its own fclose, fflush and time, which the plug-in's objects linked
// into it and the wx library call, and which fail or answer on request the way
// glibc's do.
#pragma once

#include <cstdint>

namespace logpi::testing {

// The next fclose releases its stream, then fails with `error`.
void FailNextClose(int error);
// time() answers `seconds` from now on, in 64 bits where the plug-in counts
// them so (its 32-bit builds call __time64), until RealClock().
void FakeClock(int64_t seconds);
void RealClock();

// The next fflush of a stream with bytes pending fails with `error` and, as
// glibc does when the write fails (a full disk), discards those bytes.
void FailNextFlush(int error);
// fclose calls on a stream that a failed fclose had already released; each
// would be a double free in the real library, so they are counted and refused.
// Asking ends the watch, since a new stream may take the released one's place.
int RepeatedCloses();

}  // namespace logpi::testing
