#pragma once

#include "bench/options.h"
#include "bench/report.h"
#include "bench/write_fixture.h"

namespace logpi::bench {

// Write through the real plug-in, XML and plain text, against the syscall floor.
void RunWriteBench(const Options& options, Report& report);
// The name of a Write target row, shared with the instruction counts.
std::string WriteRowName(bool xml, const WriteSetup& setup);
// The row of Write with 1,000 day files against Write with today's file alone,
// and the two set-ups it compares (indexes into WriteSetups()).
extern const char* const kDirectorySizeRow;
inline constexpr size_t kManyFilesSetup = 1;
inline constexpr size_t kOneFileSetup = 3;

}  // namespace logpi::bench
