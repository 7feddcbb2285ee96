// A pattern searched for in entry texts, as the viewer's exclude filter and
// its highlighting use it: the reader's own TextPattern (a literal, or RE2's
// POSIX syntax in linear time and bounded memory), so that what is
// highlighted is what the filter matched.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/text_pattern.h"

namespace logpi::viewer {

// Bytes [first, second) of a text.
using ByteRange = std::pair<size_t, size_t>;

class TextMatcher {
  public:
    // Throws a ParameterError naming `parameter` when `pattern` does not
    // compile, is over TextPattern's memory budget, or holds a zero byte.
    TextMatcher(const std::string& parameter, const std::string& pattern, bool ignoreCase);
    ~TextMatcher();
    TextMatcher(const TextMatcher&) = delete;
    TextMatcher& operator=(const TextMatcher&) = delete;

    bool Found(const std::string& text) const;
    // The matches from left to right, each the longest at its start, at most
    // `most` of them; an empty match is no range.
    std::vector<ByteRange> Ranges(const std::string& text, size_t most) const;

  private:
    std::unique_ptr<reader::TextPattern> pattern_;
};

}  // namespace logpi::viewer
