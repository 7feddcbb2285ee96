/*
 * Returns its static pointer by reference, so callers can replace it.
 */
#include "plugin/plugin_state.h"

namespace logpi {

PluginState*& CurrentState() {
    static PluginState* state = nullptr;
    return state;
}

}  // namespace logpi
