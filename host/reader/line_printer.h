// The printer of the forms read as lines: what a maker of its form makes,
// written out in large writes.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include "host/reader/entry_printer.h"

namespace logpi::reader {

// Writes to `out` what a maker from `makers` makes of the entries; NewMaker
// hands each other thread a maker of its own from `makers`.
std::unique_ptr<EntryPrinter> NewLinePrinter(FILE* out,
                                             std::function<std::unique_ptr<LineMaker>()> makers);

}  // namespace logpi::reader
