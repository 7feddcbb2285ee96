#pragma once

#include "bench/options.h"
#include "bench/report.h"

namespace logpi::bench {

// Write through the real plug-in, XML and plain text, against the syscall floor.
void RunWriteBench(const Options& options, Report& report);

}  // namespace logpi::bench
