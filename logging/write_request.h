// Log messages from the other modules.
#pragma once

#include <cstdint>

#include "logpi/logpi.h"

namespace logpi {

class DayLog;
struct Settings;

// Stores the messages of a write request (its read flag already checked):
// moves to today's file, applies retention, then writes one line per message.
// LOGPI_NOT_SUPPORTED while no day file is open, else LOGPI_OK.
int32_t HandleWrite(DayLog& log, const Settings& settings, const LogRequest& request);

}  // namespace logpi
