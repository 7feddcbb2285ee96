#pragma once

#include <string>

#include "bench/options.h"
#include "bench/report.h"

namespace logpi::bench {

// The search over the cached day files, once per time zone, each in a child
// process of this program: CPU against grep, wall time against the pauses,
// peak memory above the loaded plug-in.
void RunSearchBench(const Options& options, Report& report);

// The child's side: prints one line per round and one memory line.
int RunSearchChild(const Options& options, int rounds);

// GNU grep, for the comparison.
std::string GrepPath();

}  // namespace logpi::bench
