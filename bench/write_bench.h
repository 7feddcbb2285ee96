#pragma once

#include "bench/options.h"
#include "bench/report.h"
#include "bench/write_fixture.h"

namespace logpi::bench {

// Write through the real plug-in, XML and plain text, against the syscall floor.
void RunWriteBench(const Options& options, Report& report);
// The name of a Write target row, shared with the instruction counts.
std::string WriteRowName(bool xml, const WriteSetup& setup);

}  // namespace logpi::bench
