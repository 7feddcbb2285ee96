// The first place in a block that holds any of a few needles, for one scan
// at a time: each needle's next place is remembered, so that a frequent
// needle does not make a rare one be searched for again over the whole block.
#pragma once

#include <cstddef>
#include <vector>

#include "host/reader/needle_search.h"

namespace logpi::reader {

class NeedleSet {
  public:
    // The needles must outlive the set; none: every place.
    explicit NeedleSet(const std::vector<NeedleSearch>& needles);

    // The first place in [from, end) that holds one of the needles; null when
    // none. The calls for one block come with `from` rising and the same
    // `end`; `newBlock` on a block's first call.
    const char* Find(const char* from, const char* end, bool newBlock);

    bool empty() const { return needles_.empty(); }

  private:
    struct Next {
        const NeedleSearch* needle;
        const char* at;  // its next place, or null when none up to the end
        bool known;
    };
    std::vector<Next> needles_;
};

}  // namespace logpi::reader
