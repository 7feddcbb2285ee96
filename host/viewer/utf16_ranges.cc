/*
 * Walks a text character by character, measuring each in bytes and in UTF-16 units, to check it,
 * repair it or translate byte ranges. The three public functions share CharacterAt, so the
 * repaired text and the translated ranges agree on where a broken sequence ends and that it counts
 * as one unit.
 */
#include "host/viewer/utf16_ranges.h"

#include <cstdint>

#include "host/reader/utf8_sequence.h"

namespace logpi::viewer {
namespace {

// The bytes of the character at `at`, or of its maximal ill-formed
// subsequence (at least one byte); `units` is its length in UTF-16.
size_t CharacterAt(const std::string& text, size_t at, size_t* units, bool* valid) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
    *units = 1;
    *valid = true;
    if (*p < 0x80) return 1;
    size_t bad = 0;
    const size_t length = reader::Utf8Sequence(p, end, &bad);
    // Zero length means ill-formed; bad then says how many bytes to step over.
    if (length == 0) {
        *valid = false;
        return bad;
    }
    if (length == 4) *units = 2;
    return length;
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
    // These run on from one range to the next, so the ranges must come in ascending order. For
    // characters of 2, 4 and 1 bytes, the range 3 to 4 stops the first loop at byte 2, unit 1; the
    // second takes the whole 4-byte character, giving units 1 to 3.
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
        // A range whose characters the one before already took adds nothing, so out can be shorter
        // than ranges.
        if (unit > from) out.emplace_back(from, unit);
    }
    return out;
}

}  // namespace logpi::viewer
