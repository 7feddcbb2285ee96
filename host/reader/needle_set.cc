/*
 * Merges the hits of several searchers into one rising sequence, searching again only for a needle
 * whose remembered place is stale; a single needle skips that bookkeeping.
 */
#include "host/reader/needle_set.h"

namespace logpi::reader {

NeedleSet::NeedleSet(const std::vector<NeedleSearch>& needles) {
    for (const NeedleSearch& needle : needles) needles_.push_back({&needle, nullptr, false});
}

const char* NeedleSet::Find(const char* from, const char* end, bool newBlock) {
    if (needles_.size() == 1) return needles_.front().needle->Find(from, end);
    const char* first = nullptr;
    for (Next& next : needles_) {
        // A remembered null still holds while the end stays the same.
        if (newBlock || !next.known || (next.at != nullptr && next.at < from)) {
            next.at = next.needle->Find(from, end);
            next.known = true;
        }
        if (next.at != nullptr && (first == nullptr || next.at < first)) first = next.at;
    }
    return needles_.empty() ? from : first;
}

}  // namespace logpi::reader
