// Texts as JSON strings: escaped as JSON asks, and what is no UTF-8 replaced,
// so that any text stored in a day file makes a valid JSON document.
#pragma once

#include <cstddef>
#include <string_view>

namespace logpi::reader {

// The most that PutJsonText makes of `bytes` bytes.
constexpr size_t JsonRoom(size_t bytes) { return 6 * bytes; }

// `text` as the inside of a JSON string, in one pass: what is no UTF-8 as
// U+FFFD, one for each bad sequence, and then `*valid` false.
char* PutJsonText(char* out, std::string_view text, bool* valid);

// With its quotes: at most JsonRoom(text.size()) + 2 bytes.
char* PutJsonString(char* out, std::string_view text);

}  // namespace logpi::reader
