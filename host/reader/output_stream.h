// The process's output, as the forms write to it: a pipe widened, and the
// errors of each write told apart from the reader going away.
#pragma once

#include <cstdio>

namespace logpi::reader {

// Lets a pipe that `out` writes into hold a megabyte where it can: its reader
// then takes large reads, and neither side wakes for every 64 KiB.
void WidenPipe(FILE* out);

// Thrown when the output has been closed by its reader (a pipe into head, a
// pager that quit): logcore then ends quietly with status 0.
struct OutputClosed {};
// Throws OutputClosed, or a Failure for any other error of `out`.
void CheckOutput(FILE* out);

}  // namespace logpi::reader
