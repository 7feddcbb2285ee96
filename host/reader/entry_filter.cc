/*
 * Compiles the query's patterns once, then judges each line by its module first and its text
 * second. Names and ids that ask for modules are alternatives to each other, while exclusions
 * overrule them. The searched pattern also yields byte strings by which a stored line can be ruled
 * out before its text is read back.
 */
#include "host/reader/entry_filter.h"

#include <strings.h>

#include <algorithm>

#include "host/reader/escaped_text.h"

namespace logpi::reader {
namespace {

TextPattern CompileOrThrow(const char* parameter, const std::string& pattern, bool ignoreCase) {
    std::string error;
    std::optional<TextPattern> compiled = TextPattern::Compile(pattern, ignoreCase, &error);
    if (!compiled) throw QueryError(parameter, "'" + pattern + "' is no regular expression: " + error);
    return std::move(*compiled);
}

// Sizes are compared first, so a prefix is no match and strncasecmp stays within a view that has
// no terminating null.
bool SameName(std::string_view a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

EntryFilter::EntryFilter(std::vector<std::string> moduleNames, std::vector<uint32_t> moduleIds,
                         const std::string& pattern, bool ignoreCase,
                         const std::vector<std::string>& excludes)
    : names_(std::move(moduleNames)), ids_(std::move(moduleIds)) {
    if (!pattern.empty()) pattern_ = CompileOrThrow("grep", pattern, ignoreCase);
    // A pattern without needles may match lines with no known bytes. The mark alone would then
    // rule out every unescaped line, so the list stays empty.
    if (pattern_ && !pattern_->needles().empty()) {
        lineNeedles_ = pattern_->needles();
        lineNeedles_.emplace_back(kEscapedTextMark, false);
    }
    for (const std::string& exclude : excludes) {
        // An empty expression is found in every text and would leave nothing to show.
        if (!exclude.empty()) excludes_.push_back(CompileOrThrow("exclude", exclude, ignoreCase));
    }
}

EntryFilter::EntryFilter(const ReadingQuery& query)
    : EntryFilter(query.moduleNames, query.moduleIds, query.grep, query.ignoreCase,
                  query.excludes) {
    if (query.highestLevel) KeepLevelsUpTo(*query.highestLevel);
    LeaveOutModules(query.excludedModuleNames, query.excludedModuleIds);
}

// A module both asked for and excluded is left out. A line without an id can only match by name,
// so a filter of ids alone refuses it.
bool EntryFilter::MatchesModule(std::string_view moduleName,
                                std::optional<uint32_t> moduleId) const {
    if (moduleId && std::find(excludedIds_.begin(), excludedIds_.end(), *moduleId) !=
                        excludedIds_.end()) {
        return false;
    }
    if (std::any_of(excludedNames_.begin(), excludedNames_.end(),
                    [&](const std::string& name) { return SameName(moduleName, name); })) {
        return false;
    }
    if (names_.empty() && ids_.empty()) return true;
    if (moduleId && std::find(ids_.begin(), ids_.end(), *moduleId) != ids_.end()) return true;
    return std::any_of(names_.begin(), names_.end(),
                       [&](const std::string& name) { return SameName(moduleName, name); });
}

// The level ceiling is not looked at here; a caller with a bare line has to ask LetsThroughLevel
// as well.
bool EntryFilter::Matches(std::string_view moduleName, std::optional<uint32_t> moduleId,
                          std::string_view text) const {
    if (!MatchesModule(moduleName, moduleId)) return false;
    if (pattern_ && !pattern_->Matches(text)) return false;
    return std::none_of(excludes_.begin(), excludes_.end(),
                        [&](const TextPattern& exclude) { return exclude.Matches(text); });
}

}  // namespace logpi::reader
