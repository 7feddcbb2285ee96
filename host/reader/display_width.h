// The columns a text takes on a terminal, and texts padded to a width.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/reader/byte_writers.h"

namespace logpi::reader {

// The columns fmt gives `text` when it pads it: a UTF-8 character takes one
// (two when it is wide), whatever its bytes; never more than its bytes.
size_t DisplayWidth(std::string_view text);

// `text`, then spaces to `width` columns. At most text.size() + width bytes.
inline char* PutPadded(char* p, std::string_view text, size_t width) {
    p = Put(p, text);
    const size_t used = DisplayWidth(text);
    return used < width ? PutSpaces(p, width - used) : p;
}

}  // namespace logpi::reader
