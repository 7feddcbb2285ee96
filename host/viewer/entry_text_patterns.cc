/*
 * Compiles a query's text patterns once and applies them entry by entry, Exclusion to tell which
 * entries to drop and Highlight to write the matched ranges into an entry's JSON.
 */
#include "host/viewer/entry_text_patterns.h"

#include "host/viewer/utf16_ranges.h"

namespace logpi::viewer {

Exclusion::Exclusion(const ViewQuery& query) {
    for (const std::string& pattern : query.excludes) {
        patterns_.push_back(std::make_unique<TextMatcher>("exclude", pattern, query.ignoreCase));
    }
}

bool Exclusion::Excludes(const reader::Entry& entry) const {
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [&](const auto& pattern) { return pattern->Found(entry.text); });
}

Highlight::Highlight(const ViewQuery& query) {
    // find wins when both are set; with neither, matcher_ stays null and AddMarks changes nothing.
    if (!query.find.empty()) {
        matcher_ = std::make_unique<TextMatcher>("find", query.find, query.ignoreCase);
    } else if (!query.grep.empty()) {
        matcher_ = std::make_unique<TextMatcher>("grep", query.grep, query.ignoreCase);
    }
}

void Highlight::AddMarks(const reader::Entry& entry, std::string* json) const {
    if (!matcher_ || json->empty() || json->back() != '}') return;
    const auto ranges = Utf16Ranges(entry.text, matcher_->Ranges(entry.text, kMostMarks));
    std::string marks = ",\"marks\":[";
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i > 0) marks += ',';
        marks +=
            '[' + std::to_string(ranges[i].first) + ',' + std::to_string(ranges[i].second) + ']';
    }
    marks += "]}";
    // The closing brace comes off because marks brings its own: {"n":1} becomes
    // {"n":1,"marks":[[0,3]]}. An entry without a match gets an empty array.
    json->pop_back();
    *json += marks;
}

}  // namespace logpi::viewer
