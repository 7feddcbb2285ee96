#include "search/search_request.h"

#include "plugin/plugin_state.h"

namespace logpi {

int32_t HandleRead(PluginState&, const LogRequest*, CallResult*) { return LOGPI_NOT_SUPPORTED; }

}  // namespace logpi
