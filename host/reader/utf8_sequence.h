// Where a text stops being UTF-8, one sequence at a time.
#pragma once

#include <cstddef>

namespace logpi::reader {

// The length of the UTF-8 sequence at `p`, or 0 when it is none; then
// `*bad` is the length of its longest beginning that could have become one.
// Overlong forms, surrogates and code points past U+10FFFF are none.
inline size_t Utf8Sequence(const unsigned char* p, const unsigned char* end, size_t* bad) {
    const unsigned char lead = *p;
    size_t length;
    unsigned char low = 0x80, high = 0xBF;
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
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (p + i >= end || p[i] < low || p[i] > high) {
            *bad = i;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

}  // namespace logpi::reader
