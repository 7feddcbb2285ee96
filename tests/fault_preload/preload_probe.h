// Checks that libfault_preload.so fails calls the way the C library's own
// failures leave things: each case runs in a child with the preload and a
// fault plan of its own, and the child checks what the failed call left.
#pragma once

#include <string>

namespace logpi::fault_sweep {

// The child's side: runs the case named by LOGPI_PROBE_CASE in `directory`;
// 0 when everything held, else 1 with the reason on standard error.
int RunPreloadProbe(const std::string& directory);

// Runs every case; prints each failure, returns 0 when all held.
int CheckPreload(const std::string& preloadPath, const std::string& root);

}  // namespace logpi::fault_sweep
