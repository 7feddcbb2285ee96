#include "search/log_line_parser.h"

#include <limits>

namespace logpi {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Skips white space and one sign; returns whether the sign was a minus.
bool SkipSpaceAndSign(std::string_view text, size_t* at) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    *at = i;
    return negative;
}

}  // namespace

int32_t ReadDecimal(std::string_view digits) {
    size_t i;
    const bool negative = SkipSpaceAndSign(digits, &i);
    // Magnitudes up to 2^31 fit; anything larger saturates like strtol on 32 bits.
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    uint64_t magnitude = 0;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(digits[i] - '0');
        if (magnitude > kLimit) magnitude = kLimit + 1;
    }
    if (negative) {
        return magnitude >= kLimit ? std::numeric_limits<int32_t>::min()
                                   : -static_cast<int32_t>(magnitude);
    }
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::max()
                               : static_cast<int32_t>(magnitude);
}

uint32_t ReadHex(std::string_view digits) {
    size_t i;
    const bool negative = SkipSpaceAndSign(digits, &i);
    if (i + 1 < digits.size() && digits[i] == '0' && (digits[i + 1] | 0x20) == 'x') i += 2;
    constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
    uint64_t value = 0;
    bool overflow = false;
    for (int digit; i < digits.size() && (digit = HexValue(digits[i])) >= 0; ++i) {
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > kLimit) {
            overflow = true;
            value = kLimit;
        }
    }
    if (overflow) return static_cast<uint32_t>(kLimit);
    const auto result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

bool ParseLogLine(std::string_view line, ParsedLine* parsed) {
    const size_t tm = line.find("TM=");
    if (tm == std::string_view::npos) return false;
    const size_t lv = line.find(";LV=", tm);
    if (lv == std::string_view::npos) return false;
    const size_t pi = line.find(";PI=", lv);
    if (pi == std::string_view::npos) return false;
    const size_t tx = line.find(";TX=", pi);
    if (tx == std::string_view::npos) return false;
    // The markers cannot overlap, so the line runs at least 15 bytes past "TM=".
    parsed->hour = static_cast<uint16_t>(ReadDecimal(line.substr(tm + 3)));
    parsed->minute = static_cast<uint16_t>(ReadDecimal(line.substr(tm + 6)));
    parsed->second = static_cast<uint16_t>(ReadDecimal(line.substr(tm + 9)));
    parsed->level = ReadDecimal(line.substr(lv + 4));
    parsed->moduleId = ReadHex(line.substr(pi + 4));
    parsed->text = line.substr(tx + 4);
    return true;
}

}  // namespace logpi
