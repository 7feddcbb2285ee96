// The columns a text takes on a terminal, and texts padded to a width.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

#include "host/reader/byte_writers.h"

namespace logpi::reader {

inline bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The columns fmt gives `text` when it pads it: a UTF-8 character takes one
// (two when it is wide), whatever its bytes; never more than its bytes.
inline size_t DisplayWidth(std::string_view text) {
    if (IsAscii(text)) return text.size();
    const size_t room = text.size() + 1;
    return room - (fmt::formatted_size("{:<{}}", text, room) - text.size());
}

// `text`, then spaces to `width` columns. At most text.size() + width bytes.
inline char* PutPadded(char* p, std::string_view text, size_t width) {
    p = Put(p, text);
    const size_t used = DisplayWidth(text);
    return used < width ? PutSpaces(p, width - used) : p;
}

}  // namespace logpi::reader
