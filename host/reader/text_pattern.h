// What -g, --exclude and the viewer's text fields search an entry's text for:
// a literal, found by a literal search, or a regular expression in RE2's
// POSIX syntax (egrep's, without back-references), matched in linear time
// and bounded memory. Texts and patterns are bytes: a byte is a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/reader/needle_search.h"

namespace re2 {
class RE2;
}

namespace logpi::reader {

class TextPattern {
  public:
    // The memory one compiled pattern may take in each thread that matches with it.
    static constexpr int64_t kMemoryBudget = 8 << 20;

    // Nothing, with `*error` set, for a pattern that does not compile, is
    // over the budget or holds a zero byte.
    static std::optional<TextPattern> Compile(std::string_view pattern, bool ignoreCase,
                                              std::string* error);

    TextPattern(TextPattern&&) noexcept;
    TextPattern& operator=(TextPattern&&) noexcept;
    ~TextPattern();

    bool Matches(std::string_view text) const;
    // Where it matches in `text`: [begin, end) byte offsets, in order, not
    // overlapping, the longest match at each place; none empty; at most `most`.
    std::vector<std::pair<size_t, size_t>> Ranges(std::string_view text,
                                                  size_t most = SIZE_MAX) const;

    // True when the pattern is searched for as a literal.
    bool literal() const { return copies_ == nullptr; }
    // Every text it matches holds one of these, as each compares bytes: the
    // whole of a literal; for an expression, what every match must contain,
    // taken from its parsed form. None: a text need hold nothing.
    const std::vector<NeedleSearch>& needles() const { return needles_; }

  private:
    class Copies;

    TextPattern() = default;
    // The first literal match at or after `from`; npos when none.
    size_t FindLiteral(std::string_view text, size_t from) const;
    // The expression compiled for the calling thread: RE2 takes a lock on its
    // cache at each match, which threads sharing one object contend on.
    const re2::RE2& Regex() const;

    std::vector<NeedleSearch> needles_;
    std::unique_ptr<Copies> copies_;  // null for a literal
};

}  // namespace logpi::reader
