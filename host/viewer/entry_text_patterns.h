// What the text patterns of a query find in entries: the exclude filter,
// and the ranges of the text search that the page highlights. Both throw a
// ParameterError naming their parameter when a pattern does not compile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/reader/entry.h"
#include "host/viewer/text_matcher.h"
#include "host/viewer/view_query.h"

namespace logpi::viewer {

// The entries whose text any exclude pattern finds.
class Exclusion {
  public:
    explicit Exclusion(const ViewQuery& query);
    bool empty() const { return patterns_.empty(); }
    bool Excludes(const reader::Entry& entry) const;
    template <typename List>
    void RemoveExcluded(List* entries) const {
        if (patterns_.empty()) return;
        entries->erase(std::remove_if(entries->begin(), entries->end(),
                                      [&](const reader::Entry& entry) { return Excludes(entry); }),
                       entries->end());
    }

  private:
    std::vector<std::unique_ptr<TextMatcher>> patterns_;
};

// The ranges of the text search (`find`, else `grep`) in each entry, for the
// page to highlight.
class Highlight {
  public:
    explicit Highlight(const ViewQuery& query);
    // `json` is the entry's object; the ranges go in as "marks".
    void AddMarks(const reader::Entry& entry, std::string* json) const;

  private:
    static constexpr size_t kMostMarks = 256;
    std::unique_ptr<TextMatcher> matcher_;
};

}  // namespace logpi::viewer
