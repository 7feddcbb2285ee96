// Reads back one line of a day file, in place, without copying it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace logpi {

struct ParsedLine {
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    int32_t level = 0;
    uint32_t moduleId = 0;
    std::string_view text;  // points into the line; ends at a zero byte
};

// `line` is one line without its line feed. False when one of the markers
// "TM=", ";LV=", ";PI=", ";TX=" is missing (each looked for after the one before),
// and when the level, compared as unsigned, is below `minimumLevel`: then
// only `level` is set, and the rest of the line is not read.
bool ParseLogLine(std::string_view line, ParsedLine* parsed, uint32_t minimumLevel = 0);

// The head of a line as the writer makes it, "TM=hh:mm:ss;LV=" and the
// level's digits. Inline: the search asks it of every line, and most lines
// of a narrow search end there.
namespace writer_line {

// "TM=" at the start and ";LV=" eleven bytes on with no ";" between: the
// searches for the two markers would stop there.
inline bool HasHead(const char* begin, const char* end) {
    if (end - begin < 15 || std::memcmp(begin, "TM=", 3) != 0 ||
        std::memcmp(begin + 11, ";LV=", 4) != 0) {
        return false;
    }
    uint64_t clock;
    std::memcpy(&clock, begin + 3, sizeof clock);
    const uint64_t x = clock ^ 0x3B3B3B3B3B3B3B3Bu;
    return ((x - 0x0101010101010101u) & ~x & 0x8080808080808080u) == 0;
}

// The level as plain digits after the marker, read without the white space,
// sign and saturation of ReadDecimal, which would read it alike; the byte
// after them, or null for anything else.
inline const char* PlainLevelAt(const char* p, const char* end, int32_t* level) {
    const char* q = p;
    int32_t value = 0;
    // Nine digits cannot saturate.
    for (; q != end && *q >= '0' && *q <= '9' && q - p < 9; ++q) value = value * 10 + (*q - '0');
    if (q == p || (q != end && *q >= '0' && *q <= '9')) return nullptr;
    *level = value;
    return q;
}

// True when ParseLogLine(line, ..., minimumLevel) would refuse `line` for its level,
// told from the writer's head alone; false leaves it to ParseLogLine.
inline bool HeadIsBelowLevel(std::string_view line, uint32_t minimumLevel) {
    const char* const end = line.data() + line.size();
    int32_t level;
    return HasHead(line.data(), end) && PlainLevelAt(line.data() + 15, end, &level) != nullptr &&
           static_cast<uint32_t>(level) < minimumLevel;
}

}  // namespace writer_line

// The number at the start of `digits`, read as atoi reads it on the 32-bit
// target: leading white space, a sign, digits; saturated to the int32 range.
int32_t ReadDecimal(std::string_view digits);
// The number at the start of `digits`, read as a "%x" scan reads it on the
// 32-bit target (white space, sign, optional 0x, saturated); 0 without a hex digit.
uint32_t ReadHex(std::string_view digits);

}  // namespace logpi
