/*
 * Wraps the reader's compiled pattern for searches in entry texts, turning a pattern that fails to
 * compile into a ParameterError.
 */
#include "host/viewer/text_matcher.h"

#include "host/viewer/view_query.h"

namespace logpi::viewer {

TextMatcher::TextMatcher(const std::string& parameter, const std::string& pattern,
                         bool ignoreCase) {
    std::string error;
    std::optional<reader::TextPattern> compiled = reader::TextPattern::Compile(pattern, ignoreCase, &error);
    // Throwing here means that a constructed matcher has its pattern_, which Found and Ranges use
    // without a check.
    if (!compiled) {
        throw ParameterError(parameter,
                             parameter + ": '" + pattern + "' is no regular expression: " + error);
    }
    pattern_ = std::make_unique<reader::TextPattern>(std::move(*compiled));
}

TextMatcher::~TextMatcher() = default;

bool TextMatcher::Found(const std::string& text) const {
    // A text reaches the pattern up to its first zero byte, as the reader's texts end.
    return pattern_->Matches(std::string_view(text.c_str()));
}

// The text is cut only at its end, so the ranges are also valid places in the full string.
std::vector<ByteRange> TextMatcher::Ranges(const std::string& text, size_t most) const {
    return pattern_->Ranges(std::string_view(text.c_str()), most);
}

}  // namespace logpi::viewer
