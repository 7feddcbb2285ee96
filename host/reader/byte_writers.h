// Writers of bytes into room made ahead (OutputText::Room): each puts its
// bytes at `p` without a check and returns where they end. The caller asks
// for the room first, as much as each writer says it may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace logpi::reader {

inline constexpr char kHexDigits[] = "0123456789abcdef";

inline char* Put(char* p, std::string_view bytes) {
    if (bytes.empty()) return p;  // an empty view may point nowhere
    std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
}

// At most 20 bytes.
inline char* PutDecimal(char* p, int64_t value) {
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        *p++ = '-';
        magnitude = ~magnitude + 1;
    }
    char digits[20];
    char* d = digits + sizeof digits;
    do {
        *--d = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const auto count = static_cast<size_t>(digits + sizeof digits - d);
    std::memcpy(p, d, count);
    return p + count;
}

inline char* PutSpaces(char* p, size_t count) {
    std::memset(p, ' ', count);
    return p + count;
}

// What `put(p)` puts into `room` bytes, as a string.
template <typename PutBytes>
std::string PutToString(size_t room, const PutBytes& put) {
    std::string text(room, '\0');
    text.resize(static_cast<size_t>(put(text.data()) - text.data()));
    return text;
}

}  // namespace logpi::reader
