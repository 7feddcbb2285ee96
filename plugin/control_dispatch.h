// Control messages from the core: configuration changes and module lists.
#pragma once

#include <cstdint>

#include "logpi/logpi.h"

namespace logpi {

struct PluginState;

int32_t HandleControl(PluginState& state, const ControlRequest* request, CallResult* result);

}  // namespace logpi
