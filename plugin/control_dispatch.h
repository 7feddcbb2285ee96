// Control messages from the core: configuration changes and module lists.
#pragma once

#include <cstdint>

#include "logpi/logpi.h"

namespace logpi {

struct PluginState;

// Hands the document's root to the configuration exchange, then to the module
// directory. LOGPI_CONTROL_FAILED for a text that is missing; other kinds of
// request are ignored with LOGPI_OK.
int32_t HandleControl(PluginState& state, const ControlRequest& request);

}  // namespace logpi
