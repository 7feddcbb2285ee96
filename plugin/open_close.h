// Start and stop of logging.
#pragma once

#include <cstdint>

#include "logpi/logpi.h"

namespace logpi {

struct PluginState;

int32_t OpenLogging(PluginState& state, CallResult* result);
int32_t CloseLogging(PluginState& state, CallResult* result);

}  // namespace logpi
