// The one way to the wxWidgets log.
#pragma once

namespace logpi {

// wxLogError, at error level. On 32-bit targets the plug-in counts time in
// 64 bits while wx's log records carry its own time_t: this call is compiled
// the way wx is, so that no record crosses with the wrong layout.
void LogErrorToWx(const char* text);

}  // namespace logpi
