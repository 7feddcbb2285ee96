// A pattern searched for in entry texts, as the viewer's exclude filter and
// its highlighting use it: a POSIX extended regular expression, the same
// dialect as the reader's text filter, so that what is highlighted is what
// the filter matched.
#pragma once

#include <regex.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace logpi::logcore {

// Bytes [first, second) of a text.
using ByteRange = std::pair<size_t, size_t>;

class TextMatcher {
  public:
    // Throws a ParameterError naming `parameter` when `pattern` does not
    // compile, or holds a zero byte, which the expression would cut at.
    TextMatcher(const std::string& parameter, const std::string& pattern, bool ignoreCase);
    ~TextMatcher();
    TextMatcher(const TextMatcher&) = delete;
    TextMatcher& operator=(const TextMatcher&) = delete;

    bool Found(const std::string& text) const;
    // The matches from left to right, each the longest at its start, at most
    // `most` of them; an empty match is no range.
    std::vector<ByteRange> Ranges(const std::string& text, size_t most) const;

  private:
    regex_t compiled_{};
};

}  // namespace logpi::logcore
