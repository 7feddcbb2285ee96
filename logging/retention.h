// Keeps the log directory within its age limit and its free-space floor.
#pragma once

#include <string_view>

namespace logpi {

struct PluginState;

// Eight decimal digits and ".txt" in any letter case: the only entries retention touches.
bool IsDayFileName(std::string_view name);

void PurgeLogFiles(PluginState& state);

}  // namespace logpi
