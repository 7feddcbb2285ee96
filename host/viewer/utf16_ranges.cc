#include "host/viewer/utf16_ranges.h"

#include <cstdint>

namespace logpi::viewer {
namespace {

// The bytes of the character at `at`, or of its maximal ill-formed
// subsequence (at least one byte); `units` is its length in UTF-16.
size_t CharacterAt(const std::string& text, size_t at, size_t* units, bool* valid) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    *units = 1;
    *valid = true;
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    *valid = false;
    if (length == 0) return 1;
    size_t taken = 1;
    while (taken < length && at + taken < text.size()) {
        const uint8_t next = byte(at + taken);
        if (next < low || next > high) break;
        low = 0x80;
        high = 0xBF;
        ++taken;
    }
    if (taken == length) {
        *valid = true;
        *units = length == 4 ? 2 : 1;
    }
    return taken;
}

}  // namespace

bool IsUtf8(const std::string& text) {
    size_t units = 0;
    bool valid = true;
    for (size_t at = 0; at < text.size();) {
        at += CharacterAt(text, at, &units, &valid);
        if (!valid) return false;
    }
    return true;
}

std::string WithReplacements(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t units = 0;
    bool valid = true;
    for (size_t at = 0; at < text.size();) {
        const size_t length = CharacterAt(text, at, &units, &valid);
        if (valid) {
            out.append(text, at, length);
        } else {
            out += "\xEF\xBF\xBD";
        }
        at += length;
    }
    return out;
}

std::vector<std::pair<size_t, size_t>> Utf16Ranges(const std::string& text,
                                                   const std::vector<ByteRange>& ranges) {
    std::vector<std::pair<size_t, size_t>> out;
    out.reserve(ranges.size());
    size_t at = 0, unit = 0, units = 0;
    bool valid = true;
    for (const ByteRange& range : ranges) {
        size_t length = 0;
        // To the character that holds the range's first byte.
        while (at < text.size() && at + (length = CharacterAt(text, at, &units, &valid)) <=
                                       range.first) {
            at += length;
            unit += units;
        }
        const size_t from = unit;
        while (at < range.second && at < text.size()) {
            at += CharacterAt(text, at, &units, &valid);
            unit += units;
        }
        if (unit > from) out.emplace_back(from, unit);
    }
    return out;
}

}  // namespace logpi::viewer
