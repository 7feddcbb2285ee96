// Reads back one line of a day file, in place, without copying it.
#pragma once

#include <cstdint>
#include <string_view>

namespace logpi {

struct ParsedLine {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    int32_t level = 0;
    uint32_t moduleId = 0;
    std::string_view text;  // points into the line
};

// `line` is one line without its line feed. False when one of the markers
// "TM=", ";LV=", ";PI=", ";TX=" is missing (each looked for after the one before),
// and when the level, compared as unsigned, is below `minimumLevel`: then
// only `level` is set, and the rest of the line is not read.
bool ParseLogLine(std::string_view line, ParsedLine* parsed, uint32_t minimumLevel = 0);

// The number at the start of `digits`, read as atoi reads it on the 32-bit
// target: leading white space, a sign, digits; saturated to the int32 range.
int32_t ReadDecimal(std::string_view digits);
// The number at the start of `digits`, read as a "%x" scan reads it on the
// 32-bit target (white space, sign, optional 0x, saturated); 0 without a hex digit.
uint32_t ReadHex(std::string_view digits);

}  // namespace logpi
