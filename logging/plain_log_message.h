// The form almost every Write's document takes, read without the XML parser:
// the parser's setup and its tree cost more than the rest of a Write.
#pragma once

#include <cstdint>
#include <string_view>

namespace logpi {

struct PlainLogMessage {
    bool hasLevel = false;
    int32_t level = 0;
    bool hasTime = false;
    int32_t time = 0;
    std::string_view text;  // points into the document
};

// True when `document` is exactly one log_msg element, alone or inside one
// Tuka element, and nothing more: `<Tuka><log_msg level="50">text</log_msg></Tuka>`,
// with the attributes level and Time, each at most once, in either order,
// each after one blank, in double quotes, of digits up to 2147483647; and a text
// of printable ASCII without "<" or "&", that neither starts nor ends with a
// blank nor holds two side by side. TinyXML reads the same message from such
// a document. False says nothing about the document: the parser decides.
bool ReadPlainLogMessage(std::string_view document, PlainLogMessage* message);

}  // namespace logpi
