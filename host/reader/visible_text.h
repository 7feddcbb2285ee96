// Texts for a terminal: its control characters, which could move the cursor
// or retitle the window, shown as \xNN; every other byte as it is.
#pragma once

#include <cstddef>
#include <string_view>

namespace logpi::reader {

// The most that PutVisible makes of `bytes` bytes.
constexpr size_t VisibleRoom(size_t bytes) { return 4 * bytes; }

char* PutVisible(char* out, std::string_view text);

}  // namespace logpi::reader
