#pragma once

#include "bench/options.h"
#include "bench/report.h"

namespace logpi::bench {

// Runs this program under valgrind --tool=callgrind and reports instructions
// per call or per byte: the second figure, free of the machine's noise.
void RunCallgrindBench(const Options& options, Report& report);

// Inside valgrind: the measured parts, each dumped under its own name.
int RunCallgrindPart(const Options& options, const std::string& part);

}  // namespace logpi::bench
