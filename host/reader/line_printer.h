// The printer of the forms read as lines: what a maker of its form makes,
// written out in large writes.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "host/reader/entry_printer.h"

namespace logpi::reader {

// Writes the lines of a maker from `makers` to `out`; NewMaker hands out
// another of them.
std::unique_ptr<EntryPrinter> NewLinePrinter(FILE* out,
                                             std::function<std::unique_ptr<LineMaker>()> makers);

}  // namespace logpi::reader
