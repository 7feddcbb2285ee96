// Colour on a terminal: whether to use it, and what colours a level.
#pragma once

#include <cstdint>
#include <cstdio>

namespace logpi::reader {

inline constexpr const char* kColorOff = "\033[0m";

// Colour on a terminal, unless switched off by flag, by NO_COLOR or by TERM=dumb.
bool WantColor(FILE* stream, bool noColorFlag);

// The escape sequence that colours a level, empty below Verbose.
const char* LevelColor(int32_t level);

}  // namespace logpi::reader
