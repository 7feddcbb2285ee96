// Start and stop of logging.
#pragma once

#include <cstdint>
#include <string>

#include "logging/message_format.h"

namespace logpi {

struct PluginState;

// The start and stop lines, in the catalogue's language.
class LifecycleLines {
  public:
    LifecycleLines();
    std::string Start();
    std::string Stop();

  private:
    TranslatedFormat start_;
    TranslatedFormat stop_;
};

// Opens today's day file with its start line, then registers the module and
// broadcasts the configuration, also when no file could be opened.
// LOGPI_OK or LOGPI_OPEN_FAILED.
int32_t OpenLogging(PluginState& state);
// Writes the stop line into the file of the current day and closes it.
void CloseLogging(PluginState& state);

}  // namespace logpi
