#include "config/configuration_exchange.h"

namespace logpi {

// Not built yet: nothing is sent.
void BroadcastConfiguration(const PluginState&) {}

}  // namespace logpi
