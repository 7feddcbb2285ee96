// Copies a text up to the first byte of a set (those a form must escape),
// sixteen bytes at a time where the target has a vector unit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace logpi::reader {

// Sixteen bytes at once, in the vector registers of each target. They are
// passed by reference only: by value they would change the 32-bit x86
// calling convention with the vector unit and without.
using Bytes16 = signed char __attribute__((vector_size(16)));

// The 32-bit targets as built (i686, ARMv7 with VFP only) have no vector
// unit: there the compiler spells each sixteen-byte step out a byte at a
// time through memory, and a plain loop over the bytes is several times
// faster.
#if defined(__SSE2__) || defined(__ARM_NEON)
inline constexpr bool kVectorUnit = true;
#else
inline constexpr bool kVectorUnit = false;
#endif

inline void Splat(signed char c, Bytes16* bytes) { std::memset(bytes, c, sizeof *bytes); }

// The bytes before the first one marked (a byte that is not 0), or 16.
inline size_t BeforeMark(const Bytes16& marks) {
    uint64_t halves[2];
    std::memcpy(halves, &marks, sizeof halves);
    if ((halves[0] | halves[1]) == 0) return 16;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return halves[0] != 0 ? static_cast<size_t>(__builtin_ctzll(halves[0])) / 8
                          : 8 + static_cast<size_t>(__builtin_ctzll(halves[1])) / 8;
#else
    return 0;
#endif
}

// Copies the bytes from `*p` on up to the first that `marks` marks, or to
// `end`. Sixteen are stored at a time, so `*out` must have room for 16 more
// than the bytes copied; a form that makes at least as many bytes as it
// reads has that room while 16 are left to read.
//
// Marks: `void Of(const Bytes16& bytes, Bytes16* marks) const`, a byte of
// `marks` not 0 where that of `bytes` is in the set, and
// `static bool IsMarked(unsigned char byte)`, the same for one byte.
template <typename Marks>
inline void CopyUnmarked(const char** p, const char* end, char** out, const Marks& marks) {
    if constexpr (!kVectorUnit) {
        const char* from = *p;
        while (from < end && !Marks::IsMarked(static_cast<unsigned char>(*from))) ++from;
        const auto count = static_cast<size_t>(from - *p);
        std::memcpy(*out, *p, count);
        *p = from;
        *out += count;
        return;
    }
    Bytes16 bytes, marked;
    while (end - *p >= 16) {
        std::memcpy(&bytes, *p, sizeof bytes);
        std::memcpy(*out, &bytes, sizeof bytes);
        marks.Of(bytes, &marked);
        const size_t before = BeforeMark(marked);
        *p += before;
        *out += before;
        if (before < 16) return;
    }
    if (*p < end) {
        // The rest, padded with a byte no mark takes.
        const auto left = static_cast<size_t>(end - *p);
        char padded[16];
        std::memset(padded, 'a', sizeof padded);
        std::memcpy(padded, *p, left);
        std::memcpy(&bytes, padded, sizeof bytes);
        marks.Of(bytes, &marked);
        const size_t before = std::min(left, BeforeMark(marked));
        std::memcpy(*out, *p, before);
        *p += before;
        *out += before;
    }
}

}  // namespace logpi::reader
