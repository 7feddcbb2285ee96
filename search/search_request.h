// Search requests.
#pragma once

#include <cstdint>

#include "logpi/logpi.h"

namespace logpi {

struct PluginState;

int32_t HandleRead(PluginState& state, const LogRequest* request, CallResult* result);

}  // namespace logpi
