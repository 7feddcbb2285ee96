// Log messages from the other modules.
#pragma once

#include <cstdint>

#include "logpi/logpi.h"

namespace logpi {

struct PluginState;

int32_t HandleWrite(PluginState& state, const LogRequest* request, CallResult* result);

}  // namespace logpi
