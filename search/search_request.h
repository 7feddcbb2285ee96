// Search requests.
#pragma once

#include <cstdint>

#include "logpi/logpi.h"

namespace logpi {

class CoreChannel;
class DayLog;
class ModuleDirectory;

// Runs the search a read request asks for and sends its documents through
// `core`. LOGPI_NOT_SUPPORTED for a request that is no read request or has no
// text, and while no day file is open; else LOGPI_OK, also when the document
// is not a search request and nothing is sent.
int32_t HandleRead(const DayLog& log, const ModuleDirectory& modules, const CoreChannel& core,
                   const LogRequest& request);

}  // namespace logpi
