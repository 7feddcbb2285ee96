#include "host/reader/needle_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logpi::reader {
namespace {

bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// How often a byte comes in log lines, roughly: higher is more often. Letters
// as in English, digits and the heads' punctuation often, the rest seldom.
int Commonness(unsigned char c, bool folded) {
    static constexpr char kLetters[] = "etaoinsrhldcumfpgwybvkxjqz";
    if (c == ' ') return 300;
    if (IsAsciiLetter(c)) {
        const char* const at = std::strchr(kLetters, c | 0x20);
        const int lower = 250 - 7 * static_cast<int>(at - kLetters);
        return folded ? lower + 20 : (c >= 'a' ? lower : lower / 3);
    }
    if (c >= '0' && c <= '9') return c <= '2' ? 230 : 200;
    if (std::strchr("=;.,:-_/()[]%", c) != nullptr && c != 0) return 180;
    return c < 0x80 ? 80 : 40;
}

}  // namespace

NeedleSearch::NeedleSearch(std::string_view needle, bool foldCase)
    : needle_(needle), masks_(needle.size(), '\0'), folds_(foldCase) {
    for (size_t i = 0; foldCase && i < needle_.size(); ++i) {
        const auto c = static_cast<unsigned char>(needle_[i]);
        if (!IsAsciiLetter(c)) continue;
        needle_[i] = static_cast<char>(c | 0x20);
        masks_[i] = 0x20;
    }
    const auto commonness = [&](size_t i) {
        return Commonness(static_cast<unsigned char>(needle_[i]), masks_[i] != 0);
    };
    for (size_t i = 1; i < needle_.size(); ++i) {
        if (commonness(i) < commonness(rare_)) rare_ = i;
    }
    // With it the byte at the far end: bytes side by side come together, as
    // the "LV" of every line's head does.
    farEnd_ = rare_ < needle_.size() / 2 ? needle_.size() - 1 : 0;
    // A blank is found too often to be worth a call for each.
    exact_ = needle_.size();
    for (size_t i = 0; i < needle_.size(); ++i) {
        if (masks_[i] == 0 && needle_[i] != ' ' &&
            (exact_ == needle_.size() || commonness(i) < commonness(exact_))) {
            exact_ = i;
        }
    }
}

bool NeedleSearch::SameAt(const char* at) const {
    if (!folds_) return std::memcmp(at, needle_.data(), needle_.size()) == 0;
    for (size_t i = 0; i < needle_.size(); ++i) {
        if ((at[i] | masks_[i]) != needle_[i]) return false;
    }
    return true;
}

const char* NeedleSearch::Find(const char* begin, const char* end) const {
    const size_t size = needle_.size();
    if (size == 0) return begin;
    if (static_cast<size_t>(end - begin) < size) return nullptr;
    const char* const lastStart = end - size;
    const char* at = begin;
#if defined(__SSE2__)
    // Sixteen starts at a time, kept when the needle's rarest byte and its far
    // end are in place: few places survive, and each is then compared whole.
    const __m128i rare = _mm_set1_epi8(needle_[rare_]);
    const __m128i far = _mm_set1_epi8(needle_[farEnd_]);
    const __m128i rareMask = _mm_set1_epi8(masks_[rare_]);
    const __m128i farMask = _mm_set1_epi8(masks_[farEnd_]);
    for (; lastStart - at >= 15; at += 16) {
        const __m128i rares = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + rare_));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + farEnd_));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(rares, rareMask), rare),
                                           _mm_cmpeq_epi8(_mm_or_si128(ends, farMask), far));
        auto places = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (places != 0) {
            const char* const place = at + __builtin_ctz(places);
            if (SameAt(place)) return place;
            places &= places - 1;
        }
    }
#else
    // A letter of either case is no byte memchr can find: a folded needle is
    // found by its rarest other byte, when it has one.
    if (exact_ < size) {
        while (at <= lastStart) {
            const auto* exact = static_cast<const char*>(
                std::memchr(at + exact_, needle_[exact_], static_cast<size_t>(lastStart - at) + 1));
            if (exact == nullptr) return nullptr;
            if (SameAt(exact - exact_)) return exact - exact_;
            at = exact - exact_ + 1;
        }
        return nullptr;
    }
#endif
    const char rareByte = needle_[rare_];
    const char rareByteMask = masks_[rare_];
    for (; at <= lastStart; ++at) {
        if ((at[rare_] | rareByteMask) == rareByte && SameAt(at)) return at;
    }
    return nullptr;
}

}  // namespace logpi::reader
