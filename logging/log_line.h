// The form of one log line.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace logpi {

// The line format, as the translation catalogue knows it.
inline constexpr const char* kLogLineFormat = "TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n";

// Appends the line that `format` (kLogLineFormat or its checked translation)
// makes of the fields to `out`, every ";" of the text turned into "-" and
// every line feed into a blank, all other bytes as they are.
void FormatLogLine(std::string* out, std::string_view format, const std::tm& local, int32_t level,
                   uint32_t moduleId, std::string_view text);

}  // namespace logpi
