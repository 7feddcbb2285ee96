/*
 * Compiles a pattern once and then tests texts against it or lists where it matches. Both searches
 * read a text as a C string.
 */
#include "host/logcore/viewer/text_matcher.h"

#include "host/logcore/viewer/view_query.h"

namespace logpi::logcore {

TextMatcher::TextMatcher(const std::string& parameter, const std::string& pattern,
                         bool ignoreCase) {
    if (pattern.find('\0') != std::string::npos) {
        throw ParameterError(parameter, parameter + ": a pattern holds no zero byte");
    }
    const int status =
        regcomp(&compiled_, pattern.c_str(), REG_EXTENDED | (ignoreCase ? REG_ICASE : 0));
    // A throwing constructor runs no destructor, so regfree is never called on an expression that
    // failed to compile.
    if (status != 0) {
        char reason[256];
        regerror(status, &compiled_, reason, sizeof reason);
        throw ParameterError(parameter, parameter + ": '" + pattern +
                                            "' is no extended regular expression: " + reason);
    }
}

TextMatcher::~TextMatcher() { regfree(&compiled_); }

bool TextMatcher::Found(const std::string& text) const {
    return regexec(&compiled_, text.c_str(), 0, nullptr, 0) == 0;
}

std::vector<ByteRange> TextMatcher::Ranges(const std::string& text, size_t most) const {
    std::vector<ByteRange> ranges;
    // A text reaches the expression up to its first zero byte, as in Found.
    const size_t length = text.find('\0') == std::string::npos ? text.size() : text.find('\0');
    size_t at = 0;
    while (at <= length && ranges.size() < most) {
        regmatch_t match{};
        // Past the start of the text "^" must not match, although the search begins at a new
        // pointer.
        const int flags = at > 0 ? REG_NOTBOL : 0;
        if (regexec(&compiled_, text.c_str() + at, 1, &match, flags) != 0) break;
        // The offsets count from `at`, not from the start of the text.
        const size_t from = at + static_cast<size_t>(match.rm_so);
        const size_t to = at + static_cast<size_t>(match.rm_eo);
        if (to > from) {
            ranges.emplace_back(from, to);
            at = to;
        } else {
            // An empty match moves on by one byte, or the loop would never end. With "a*" in
            // "baac", the empty match at 0 moves to 1, [1, 3) is kept, and the empty matches at 3
            // and 4 end the search.
            at = from + 1;
        }
    }
    return ranges;
}

}  // namespace logpi::logcore
