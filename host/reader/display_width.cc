/*
 * Measures a text's columns from the padding fmt adds to it.
 */
#include "host/reader/display_width.h"

#include <fmt/format.h>

namespace logpi::reader {
namespace {

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
    if (IsAscii(text)) return text.size();
    // For "é", 2 bytes, room is 3; fmt gives 4 bytes, so the width is 3 - 2 = 1.
    const size_t room = text.size() + 1;
    return room - (fmt::formatted_size("{:<{}}", text, room) - text.size());
}

}  // namespace logpi::reader
