// The table, logcore's form for a person at a terminal: a head naming the
// columns, then a row per entry, the columns padded to the widest of each.
#pragma once

#include <memory>

#include "host/reader/entry_printer.h"

namespace logpi::reader {

std::unique_ptr<LineMaker> NewTableLines(Presentation how);

}  // namespace logpi::reader
