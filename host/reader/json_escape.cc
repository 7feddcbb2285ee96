/*
 * Writes text as the inside of a JSON string straight into the caller's buffer. PutJsonText takes
 * turns: CopyUnmarked moves the run of bytes that can stay as they are, then the loop deals with
 * the one byte or UTF-8 sequence that stopped it. Nothing here checks for room, so JsonRoom bytes,
 * and two more for PutJsonString, must be there beforehand.
 */
#include "host/reader/json_escape.h"

#include "host/reader/byte_scan.h"
#include "host/reader/byte_writers.h"
#include "host/reader/utf8_sequence.h"

namespace logpi::reader {
namespace {

// What a JSON string cannot hold as it is: below 0x20, '"', '\\', and the
// bytes from 0x80 (negative here), whose UTF-8 is looked at one by one.
struct JsonMarks {
    JsonMarks() {
        Splat(0x20, &space);
        Splat('"', &quote);
        Splat('\\', &backslash);
    }
    // Has to mark the same bytes as IsMarked. The signed comparison with 0x20 also catches 0xC3,
    // which is -61 here; IsMarked sees it unsigned and needs a test of its own.
    void Of(const Bytes16& x, Bytes16* marks) const {
        *marks = (x < space) | (x == quote) | (x == backslash);
    }
    static bool IsMarked(unsigned char byte) {
        return byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
    }
    Bytes16 space, quote, backslash;
};

const JsonMarks kJsonMarks;

}  // namespace

char* PutJsonText(char* out, std::string_view text, bool* valid) {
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
                // The whole bad sequence is passed over for one replacement character; with `bad`
                // at 0 the loop would stand still.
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

// Bad UTF-8 is replaced here too, but the caller is not told of it.
char* PutJsonString(char* out, std::string_view text) {
    bool valid = true;
    *out++ = '"';
    out = PutJsonText(out, text, &valid);
    *out++ = '"';
    return out;
}

}  // namespace logpi::reader
