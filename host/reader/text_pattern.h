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

namespace re2 {
class RE2;
}

namespace logpi::reader {

class TextPattern {
  public:
    // The memory one compiled pattern may take.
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
    bool literal() const { return regex_ == nullptr; }
    // Bytes that every text it matches holds: the whole of a literal, the
    // literal start of a simple expression; may be empty.
    std::string_view requiredBytes() const { return literal_; }

  private:
    TextPattern() = default;
    // The first literal match at or after `from`; npos when none.
    size_t FindLiteral(std::string_view text, size_t from) const;

    std::string literal_;  // a literal's bytes, or an expression's required start
    std::unique_ptr<re2::RE2> regex_;
};

}  // namespace logpi::reader
