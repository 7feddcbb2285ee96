#include "host/reader/text_pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>

namespace logpi::reader {
namespace {

// What egrep gives a meaning to; a pattern without them stands for itself.
bool IsLiteral(std::string_view pattern) {
    return pattern.find_first_of(".[]()*+?{}|^$\\") == std::string_view::npos;
}

// The bytes an expression without alternatives starts with, which every
// match holds: up to its first special character, less the last byte when a
// repetition follows it.
std::string RequiredStart(std::string_view pattern) {
    if (pattern.find('|') != std::string_view::npos) return {};
    if (!pattern.empty() && pattern.front() == '^') pattern.remove_prefix(1);
    const size_t special = std::min(pattern.find_first_of(".[]()*+?{}|^$\\"), pattern.size());
    std::string start(pattern.substr(0, special));
    if (special < pattern.size() && !start.empty() &&
        std::string_view("*?{").find(pattern[special]) != std::string_view::npos) {
        start.pop_back();
    }
    return start;
}

}  // namespace

std::optional<TextPattern> TextPattern::Compile(std::string_view pattern, bool ignoreCase,
                                                std::string* error) {
    if (pattern.find('\0') != std::string_view::npos) {
        *error = "a pattern cannot hold a zero byte";
        return std::nullopt;
    }
    TextPattern compiled;
    if (IsLiteral(pattern) && !ignoreCase) {
        compiled.literal_ = std::string(pattern);
        return compiled;
    }
    RE2::Options options;
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    options.set_one_line(true);
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(!ignoreCase);
    options.set_max_mem(kMemoryBudget);
    options.set_log_errors(false);
    compiled.regex_ =
        std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!ignoreCase) compiled.literal_ = RequiredStart(pattern);
    if (!compiled.regex_->ok()) {
        *error = compiled.regex_->error_code() == RE2::ErrorPatternTooLarge
                     ? "the pattern needs more than 8 MiB to match"
                     : compiled.regex_->error();
        return std::nullopt;
    }
    return compiled;
}

TextPattern::TextPattern(TextPattern&&) noexcept = default;
TextPattern& TextPattern::operator=(TextPattern&&) noexcept = default;
TextPattern::~TextPattern() = default;

size_t TextPattern::FindLiteral(std::string_view text, size_t from) const {
    if (from >= text.size()) return std::string_view::npos;
    // glibc's memmem: a two-way search, vectorised for short needles.
    const void* found =
        memmem(text.data() + from, text.size() - from, literal_.data(), literal_.size());
    return found == nullptr ? std::string_view::npos
                            : static_cast<size_t>(static_cast<const char*>(found) - text.data());
}

bool TextPattern::Matches(std::string_view text) const {
    if (regex_ == nullptr) {
        return literal_.empty() || FindLiteral(text, 0) != std::string_view::npos;
    }
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *regex_);
}

std::vector<std::pair<size_t, size_t>> TextPattern::Ranges(std::string_view text,
                                                           size_t most) const {
    std::vector<std::pair<size_t, size_t>> ranges;
    if (regex_ == nullptr) {
        if (literal_.empty()) return ranges;
        for (size_t at = FindLiteral(text, 0); at != std::string_view::npos && ranges.size() < most;
             at = FindLiteral(text, at + literal_.size())) {
            ranges.emplace_back(at, at + literal_.size());
        }
        return ranges;
    }
    const re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece match;
    size_t from = 0;
    while (from <= text.size() && ranges.size() < most &&
           regex_->Match(whole, from, text.size(), RE2::UNANCHORED, &match, 1)) {
        const auto begin = static_cast<size_t>(match.data() - text.data());
        const size_t end = begin + match.size();
        if (end > begin) ranges.emplace_back(begin, end);
        from = end > begin ? end : begin + 1;
    }
    return ranges;
}

}  // namespace logpi::reader
