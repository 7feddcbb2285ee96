// How much one read of a followed folder may still hand out: items, and the
// bytes of their texts.
#pragma once

#include <algorithm>
#include <cstddef>

namespace logpi::reader {

struct ReadBudget {
    size_t items;
    size_t bytes;
    bool left() const { return items > 0 && bytes > 0; }
    // An item taken, with a text of `textBytes` (0 for what is no entry).
    void Took(size_t textBytes) {
        --items;
        bytes -= std::min(bytes, textBytes);
    }
};

}  // namespace logpi::reader
