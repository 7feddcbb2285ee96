// Faults at the real C library calls, below the Env seam: this test program
// defines its own fclose, which the plug-in's objects linked into it call, and
// which fails on request after releasing the stream, as glibc's does.
#pragma once

namespace logpi::testing {

// The next fclose releases its stream, then fails with `error`.
void FailNextClose(int error);
// fclose calls on a stream that a failed fclose had already released; each
// would be a double free in the real library, so they are counted and refused.
int RepeatedCloses();

}  // namespace logpi::testing
