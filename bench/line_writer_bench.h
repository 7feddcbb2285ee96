#pragma once

#include "bench/options.h"
#include "bench/report.h"

namespace logpi::bench {

// WriteLogLine on the real Env against spdlog's flushed single-threaded file sink.
void RunLineWriterBench(const Options& options, Report& report);
extern const char* const kLineWriterRow;

}  // namespace logpi::bench
