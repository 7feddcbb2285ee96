#include "plugin/control_dispatch.h"

#include "plugin/plugin_state.h"

namespace logpi {

int32_t HandleControl(PluginState&, const ControlRequest*, CallResult*) {
    return LOGPI_NOT_SUPPORTED;
}

}  // namespace logpi
