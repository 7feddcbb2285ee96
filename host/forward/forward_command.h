// `logcore forward`: its command line, checked before anything is sent.
#pragma once

#include <cstdint>

namespace logpi::forward {

// Parses `logcore forward ...` (argv[1] is "forward") and runs it; returns
// the exit status: 2 for a usage error, 1 when the folder, the state file or
// the TLS files cannot be used, else what Forward returns.
int RunForwardCommand(int argc, char** argv, int64_t now);

}  // namespace logpi::forward
