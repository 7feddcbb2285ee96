// Texts as JSON strings: escaped as JSON asks, and what is no UTF-8 replaced,
// so that any text stored in a day file makes a valid JSON document.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/reader/byte_scan.h"
#include "host/reader/byte_writers.h"
#include "host/reader/utf8_sequence.h"

namespace logpi::reader {

// What a JSON string cannot hold as it is: below 0x20, '"', '\\', and the
// bytes from 0x80 (negative here), whose UTF-8 is looked at one by one.
struct JsonMarks {
    JsonMarks() {
        Splat(0x20, &space);
        Splat('"', &quote);
        Splat('\\', &backslash);
    }
    void Of(const Bytes16& x, Bytes16* marks) const {
        *marks = (x < space) | (x == quote) | (x == backslash);
    }
    static bool IsMarked(unsigned char byte) {
        return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
    }
    Bytes16 space, quote, backslash;
};

inline const JsonMarks kJsonMarks;

// The most that PutJsonText makes of `bytes` bytes.
constexpr size_t JsonRoom(size_t bytes) { return 6 * bytes; }

// `text` as the inside of a JSON string, in one pass: what is no UTF-8 as
// U+FFFD, one for each bad sequence, and then `*valid` false.
inline char* PutJsonText(char* out, std::string_view text, bool* valid) {
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end) {
        CopyUnmarked(&p, end, &out, kJsonMarks);
        if (p == end) break;
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x80) {
            size_t bad = 0;
            const size_t length = Utf8Sequence(reinterpret_cast<const unsigned char*>(p),
                                               reinterpret_cast<const unsigned char*>(end), &bad);
            if (length > 0) {
                out = Put(out, std::string_view(p, length));
                p += length;
            } else {
                out = Put(out, "\xEF\xBF\xBD");
                *valid = false;
                p += bad;
            }
            continue;
        }
        *out++ = '\\';
        switch (byte) {
            case '"':
            case '\\':
                *out++ = static_cast<char>(byte);
                break;
            case '\n':
                *out++ = 'n';
                break;
            case '\r':
                *out++ = 'r';
                break;
            case '\t':
                *out++ = 't';
                break;
            case '\b':
                *out++ = 'b';
                break;
            case '\f':
                *out++ = 'f';
                break;
            default:
                out = Put(out, "u00");
                *out++ = kHexDigits[byte >> 4];
                *out++ = kHexDigits[byte & 15];
        }
        ++p;
    }
    return out;
}

// With its quotes: at most JsonRoom(text.size()) + 2 bytes.
inline char* PutJsonString(char* out, std::string_view text) {
    bool valid = true;
    *out++ = '"';
    out = PutJsonText(out, text, &valid);
    *out++ = '"';
    return out;
}

}  // namespace logpi::reader
