#include "plugin/open_close.h"

#include "plugin/plugin_state.h"

namespace logpi {

// Not built yet: Open is not supported, Close has nothing to close.
int32_t OpenLogging(PluginState&, CallResult*) { return LOGPI_NOT_SUPPORTED; }
int32_t CloseLogging(PluginState&, CallResult*) { return LOGPI_NOT_SUPPORTED; }

}  // namespace logpi
