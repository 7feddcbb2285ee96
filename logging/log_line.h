// The single writer of log lines.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace logpi {

struct PluginState;

// Appends "TM=hh:mm:ss;LV=level;PI=module;TX=text\n" to `out`, every ";" of
// the text turned into "-", all other bytes as they are.
void FormatLogLine(std::string* out, const std::tm& local, int32_t level, uint32_t moduleId,
                   std::string_view text);

// Stamps (0 = now), filters by LogThreshhold, appends to the open day file
// and flushes. Does nothing without an open day file or with an empty text.
void WriteLogLine(PluginState& state, uint32_t moduleId, int32_t level, int32_t timestamp,
                  std::string_view text);

}  // namespace logpi
