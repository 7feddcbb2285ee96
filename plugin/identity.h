// Who the plug-in is, as it tells the core and its own log.
#pragma once

#include <cstdint>

namespace logpi {

inline constexpr uint32_t kModuleId = 0x80000;
inline constexpr const char* kModuleName = "LogPI";
inline constexpr int kVersionMajor = 8;
inline constexpr int kVersionMinor = 2;
inline constexpr int kVersionRevision = 2;
inline constexpr int kVersionBuild = 108683;

}  // namespace logpi
