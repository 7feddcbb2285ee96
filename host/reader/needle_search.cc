#include "host/reader/needle_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logpi::reader {
namespace {

bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

}  // namespace

NeedleSearch::NeedleSearch(std::string_view needle, bool foldCase)
    : needle_(needle), masks_(needle.size(), '\0'), folds_(foldCase) {
    if (!foldCase) return;
    for (size_t i = 0; i < needle_.size(); ++i) {
        const auto c = static_cast<unsigned char>(needle_[i]);
        if (!IsAsciiLetter(c)) continue;
        needle_[i] = static_cast<char>(c | 0x20);
        masks_[i] = 0x20;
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
    // Sixteen starts at a time, kept when both the needle's first and last
    // bytes are in place: few places survive, and each is then compared whole.
    const __m128i first = _mm_set1_epi8(needle_.front());
    const __m128i last = _mm_set1_epi8(needle_.back());
    const __m128i firstMask = _mm_set1_epi8(masks_.front());
    const __m128i lastMask = _mm_set1_epi8(masks_.back());
    for (; lastStart - at >= 15; at += 16) {
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + size - 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(heads, firstMask), first),
                                           _mm_cmpeq_epi8(_mm_or_si128(tails, lastMask), last));
        auto places = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (places != 0) {
            const char* const place = at + __builtin_ctz(places);
            if (SameAt(place)) return place;
            places &= places - 1;
        }
    }
#else
    if (!folds_) {
        while (at <= lastStart) {
            const auto* head = static_cast<const char*>(
                std::memchr(at, needle_.front(), static_cast<size_t>(lastStart - at) + 1));
            if (head == nullptr) return nullptr;
            if (SameAt(head)) return head;
            at = head + 1;
        }
        return nullptr;
    }
#endif
    const char firstByte = needle_.front();
    const char firstMaskByte = masks_.front();
    for (; at <= lastStart; ++at) {
        if ((*at | firstMaskByte) == firstByte && SameAt(at)) return at;
    }
    return nullptr;
}

}  // namespace logpi::reader
