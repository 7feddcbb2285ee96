/*
 * Turns texts with zero bytes into a form without them and back. Writing doubles each backslash,
 * so that a stored backslash followed by '0' cannot be taken for a zero byte. Reading first looks
 * for the mark in the line, as an unmarked text may hold the same characters and must stay as it
 * is.
 */
#include "host/reader/escaped_text.h"

#include <cstring>

namespace logpi::reader {
namespace {

constexpr std::string_view kTextMarker = ";TX=";

// Appends what `escaped` stands for; with `toZero`, up to its first zero
// byte. A backslash before anything else stays, as it was never made.
void AppendUnescaped(std::string* out, std::string_view escaped, bool toZero) {
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '\\' && i + 1 < escaped.size() &&
            (escaped[i + 1] == '0' || escaped[i + 1] == '\\')) {
            // The ++i steps over the second byte of the pair, so that the escaped form of a
            // backslash and a '0' is not read again as a zero byte.
            c = escaped[++i] == '0' ? '\0' : '\\';
            if (c == '\0' && toZero) return;
        }
        *out += c;
    }
}

}  // namespace

bool HoldsZeroByte(std::string_view text) {
    return !text.empty() && std::memchr(text.data(), '\0', text.size()) != nullptr;
}

void AppendEscapedText(std::string* out, std::string_view text) {
    // The extra eighth is a guess that spares regrowth; more escapes than that still fit, as the
    // string grows.
    out->reserve(out->size() + text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\0' || c == '\\') {
            *out += '\\';
            c = c == '\0' ? '0' : '\\';
        }
        *out += c;
    }
}

size_t EscapedSize(std::string_view text) {
    size_t size = text.size();
    for (char c : text) size += c == '\0' || c == '\\' ? 1 : 0;
    return size;
}

std::string UnescapedText(std::string_view escaped) {
    std::string text;
    text.reserve(escaped.size());
    AppendUnescaped(&text, escaped, false);
    return text;
}

bool IsEscapedText(std::string_view line, std::string_view text) {
    const size_t at = static_cast<size_t>(text.data() - line.data());
    const size_t marks = kEscapedTextMark.size() + kTextMarker.size();
    // With 5 bytes of mark and 4 of ";TX=", a text at byte 60 needs the mark at byte 51. `text`
    // must point into `line`, or the subtraction means nothing.
    return at >= marks && line.substr(at - marks, kEscapedTextMark.size()) == kEscapedTextMark;
}

std::string_view ShownText(std::string_view line, std::string_view text, std::string* scratch) {
    if (!IsEscapedText(line, text)) return text;
    scratch->clear();
    AppendUnescaped(scratch, text, true);
    return *scratch;
}

std::string StoredText(std::string_view line, std::string_view text) {
    const size_t at = static_cast<size_t>(text.data() - line.data());
    std::string stored;
    if (IsEscapedText(line, text)) {
        AppendUnescaped(&stored, line.substr(at), false);
    } else {
        stored.assign(line.substr(at));
    }
    return stored;
}

}  // namespace logpi::reader
