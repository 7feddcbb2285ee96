// A text that holds a zero byte, as it crosses an rsyslog collector, which
// writes none into a file: each zero byte as "\0" and each backslash as
// "\\", the collector's line marked so just before its ";TX=". The readers
// take such a line back as the device stored it; the forwarder makes it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace logpi::reader {

// The mark of a line whose text is escaped, just before its ";TX=".
inline constexpr std::string_view kEscapedTextMark = ";ZB=1";

bool HoldsZeroByte(std::string_view text);
// Appends `text` escaped to `out`.
void AppendEscapedText(std::string* out, std::string_view text);
// How many bytes that appends.
size_t EscapedSize(std::string_view text);
// What an escaped text stands for, zero bytes and all.
std::string UnescapedText(std::string_view escaped);

// Whether `text`, a parse's text that points into `line`, is escaped.
bool IsEscapedText(std::string_view line, std::string_view text);

// What a reader shows of the text a parse found in `line`: the text itself,
// or, escaped, what it stood for up to its first zero byte, made in
// `scratch`. Valid while both are.
std::string_view ShownText(std::string_view line, std::string_view text, std::string* scratch);
// The whole text as the device stored it, to the line's end, zero bytes
// and all.
std::string StoredText(std::string_view line, std::string_view text);

}  // namespace logpi::reader
