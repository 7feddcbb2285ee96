// Texts for a terminal: its control characters, which could move the cursor
// or retitle the window, shown as \xNN; every other byte as it is.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/reader/byte_scan.h"
#include "host/reader/byte_writers.h"

namespace logpi::reader {

// The most that PutVisible makes of `bytes` bytes.
constexpr size_t VisibleRoom(size_t bytes) { return 4 * bytes; }

// What a terminal must not receive: the control bytes.
struct ControlMarks {
    ControlMarks() {
        Splat(0x20, &space);
        Splat(0, &zero);
        Splat(0x7F, &del);
    }
    void Of(const Bytes16& x, Bytes16* marks) const {
        *marks = ((x < space) & (x >= zero)) | (x == del);
    }
    static bool IsMarked(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
    Bytes16 space, zero, del;
};

inline const ControlMarks kControlMarks;

// Inline: a form calls it for each of its texts, on every line.
inline char* PutVisible(char* out, std::string_view text) {
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    while (p < end) {
        CopyUnmarked(&p, end, &out, kControlMarks);
        if (p == end) break;
        const auto byte = static_cast<unsigned char>(*p++);
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHexDigits[byte >> 4];
        *out++ = kHexDigits[byte & 15];
    }
    return out;
}

}  // namespace logpi::reader
