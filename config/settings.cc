#include "config/settings.h"

namespace logpi {

void LoadSettings(Settings&, Env&) {}

}  // namespace logpi
