// Bytes as base64 (RFC 4648, with its padding), for bytes a text cannot carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace logpi::reader {

// Each started group of three bytes takes four characters: 0 bytes need 0, 3 need 4, and 4 need 8.
constexpr size_t Base64Room(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Exactly Base64Room(bytes.size()) bytes.
inline char* PutBase64(char* out, std::string_view bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Read as unsigned, so that a byte of 0x80 or more does not turn negative and spoil the
    // shifts.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t left = bytes.size();
    for (; left >= 3; p += 3, left -= 3) {
        const uint32_t group = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        *out++ = kDigits[group >> 18];
        *out++ = kDigits[(group >> 12) & 63];
        *out++ = kDigits[(group >> 6) & 63];
        *out++ = kDigits[group & 63];
    }
    // One byte left gives two digits and "==", two give three digits and "=". A lone 'M' (0x4D)
    // yields digits 19 and 16, so "TQ==".
    if (left > 0) {
        const uint32_t group = uint32_t{p[0]} << 16 | (left == 2 ? uint32_t{p[1]} << 8 : 0);
        *out++ = kDigits[group >> 18];
        *out++ = kDigits[(group >> 12) & 63];
        *out++ = left == 2 ? kDigits[(group >> 6) & 63] : '=';
        *out++ = '=';
    }
    return out;
}

}  // namespace logpi::reader
