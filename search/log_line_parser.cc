#include "search/log_line_parser.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace logpi {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Two unsigned comparisons: every line's module id is read through it.
int HexValue(char c) {
    const unsigned byte = static_cast<unsigned char>(c);
    if (byte - '0' < 10u) return static_cast<int>(byte - '0');
    // Folds 'A'-'F' onto 'a'-'f'; no other byte lands there.
    const unsigned letter = (byte | 0x20u) - 'a';
    if (letter < 6u) return static_cast<int>(letter) + 10;
    return -1;
}

// Skips white space and one sign; returns whether the sign was a minus.
bool SkipSpaceAndSign(const char*& p, const char* end) {
    while (p != end && IsSpace(*p)) ++p;
    if (p != end && (*p == '+' || *p == '-')) return *p++ == '-';
    return false;
}

int32_t DecimalAt(const char* p, const char* end, const char** stop = nullptr) {
    const bool negative = SkipSpaceAndSign(p, end);
    // Magnitudes up to 2^31 fit; anything larger saturates like strtol on 32 bits.
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    uint64_t magnitude = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > kLimit) magnitude = kLimit + 1;
    }
    if (stop != nullptr) *stop = p;
    if (negative) {
        return magnitude >= kLimit ? std::numeric_limits<int32_t>::min()
                                   : -static_cast<int32_t>(magnitude);
    }
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::max()
                               : static_cast<int32_t>(magnitude);
}

uint32_t HexAt(const char* p, const char* end, const char** stop = nullptr) {
    const bool negative = SkipSpaceAndSign(p, end);
    if (end - p >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x') p += 2;
    constexpr uint64_t kLimit = std::numeric_limits<uint32_t>::max();
    uint64_t value = 0;
    bool overflow = false;
    for (int digit; p != end && (digit = HexValue(*p)) >= 0; ++p) {
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > kLimit) {
            overflow = true;
            value = 0;
        }
    }
    if (stop != nullptr) *stop = p;
    if (overflow) return static_cast<uint32_t>(kLimit);
    const auto result = static_cast<uint32_t>(value);
    return negative ? 0u - result : result;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A field of "hh:mm:ss": the writer's two digits are read directly, anything
// else the way atoi reads it.
uint16_t ClockField(const char* p, const char* end) {
    if (end - p >= 3 && IsDigit(p[0]) && IsDigit(p[1]) && !IsDigit(p[2])) {
        return static_cast<uint16_t>((p[0] - '0') * 10 + (p[1] - '0'));
    }
    return static_cast<uint16_t>(DecimalAt(p, end));
}

// The first `marker` at or after `from`; null when there is none. The markers
// stand a few bytes apart, too close for memchr and memcmp to pay their calls.
const char* Find(const char* from, const char* end, std::string_view marker) {
    const auto span = static_cast<std::ptrdiff_t>(marker.size());
    for (const char* p = from; end - p >= span; ++p) {
        if (*p == marker[0] && std::memcmp(p, marker.data(), marker.size()) == 0) return p;
    }
    return nullptr;
}

}  // namespace

int32_t ReadDecimal(std::string_view digits) {
    return DecimalAt(digits.data(), digits.data() + digits.size());
}

uint32_t ReadHex(std::string_view digits) {
    return HexAt(digits.data(), digits.data() + digits.size());
}

bool ParseLogLine(std::string_view line, ParsedLine* parsed, uint32_t minimumLevel) {
    const char* const end = line.data() + line.size();
    const char* tm = line.data();
    const char* lv = tm + 11;
    if (!writer_line::HasHead(tm, end)) {
        tm = Find(line.data(), end, "TM=");
        if (tm == nullptr) return false;
        // No marker holds a ";" but at its start, and a number read after a marker
        // stops at the first ";", so each search may go on from where the number ended.
        lv = Find(tm + 3, end, ";LV=");
        if (lv == nullptr) return false;
    }
    const char* at = writer_line::PlainLevelAt(lv + 4, end, &parsed->level);
    if (at == nullptr) parsed->level = DecimalAt(lv + 4, end, &at);
    if (static_cast<uint32_t>(parsed->level) < minimumLevel) return false;
    const char* const pi = Find(at, end, ";PI=");
    if (pi == nullptr) return false;
    parsed->moduleId = HexAt(pi + 4, end, &at);
    const char* const tx = Find(at, end, ";TX=");
    if (tx == nullptr) return false;
    // The markers cannot overlap, so the line runs at least 15 bytes past "TM=".
    parsed->hour = ClockField(tm + 3, end);
    parsed->minute = ClockField(tm + 6, end);
    parsed->second = ClockField(tm + 9, end);
    // The text ends at a zero byte, as a C string would: a result document
    // carrying one would end there for a core's parser, and every entry after
    // it with it.
    const char* const text = tx + 4;
    const void* const zero =
        text == end ? nullptr : std::memchr(text, '\0', static_cast<size_t>(end - text));
    const char* const textEnd = zero != nullptr ? static_cast<const char*>(zero) : end;
    parsed->text = std::string_view(text, static_cast<size_t>(textEnd - text));
    return true;
}

}  // namespace logpi
