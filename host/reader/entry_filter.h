// The filters that the plug-in's search has no words for: modules, a text to
// find and texts to leave out. They run on each line the walk answers,
// before it becomes an entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/reader/entry.h"
#include "host/reader/reading_query.h"
#include "host/reader/text_pattern.h"

namespace logpi::reader {

// Empty filters let everything through; all of them must hold.
class EntryFilter {
  public:
    // `modules`: names (any letter case) or ids. `pattern`: found in the text;
    // `excludes`: none of them may be. Throws a QueryError naming "grep" or
    // "exclude" for a pattern that does not compile (see TextPattern).
    EntryFilter(std::vector<std::string> moduleNames, std::vector<uint32_t> moduleIds,
                const std::string& pattern, bool ignoreCase,
                const std::vector<std::string>& excludes = {});
    // The query's filters that the walk does not apply: its modules, its
    // patterns and the top of its level range; throws as above.
    explicit EntryFilter(const ReadingQuery& query);
    EntryFilter(EntryFilter&&) = default;
    EntryFilter& operator=(EntryFilter&&) = default;

    bool Matches(const Entry& entry) const {
        return LetsThroughLevel(entry.level) && Matches(entry.module, entry.moduleId, entry.text);
    }
    // The same for a line not yet an entry.
    bool Matches(std::string_view moduleName, std::optional<uint32_t> moduleId,
                 std::string_view text) const;

    // False when every module and text gets through: the lines need not be
    // looked at beyond their level.
    bool Narrows() const {
        return !names_.empty() || !ids_.empty() || pattern_ || !excludes_.empty() ||
               !excludedNames_.empty() || !excludedIds_.empty();
    }
    // True when a module's name decides (not only its id).
    bool NamesModules() const { return !names_.empty() || !excludedNames_.empty(); }
    // Also lets through no entry of these modules.
    void LeaveOutModules(std::vector<std::string> names, std::vector<uint32_t> ids) {
        excludedNames_ = std::move(names);
        excludedIds_ = std::move(ids);
    }

    // Also lets through no entry above `level`: the top of a level range.
    void KeepLevelsUpTo(int32_t level) { ceiling_ = level; }
    bool LetsThroughLevel(int32_t level) const { return !ceiling_ || level <= *ceiling_; }

    // Every stored line whose text it lets through holds one of these; none:
    // no such bytes. A text escaped at the collector holds its pattern's
    // needles only once read back, so its mark is one of them.
    const std::vector<NeedleSearch>& needles() const { return lineNeedles_; }
    // What the text is searched for, for highlighting; null when nothing.
    const TextPattern* pattern() const { return pattern_ ? &*pattern_ : nullptr; }

  private:
    bool MatchesModule(std::string_view moduleName, std::optional<uint32_t> moduleId) const;

    std::vector<std::string> names_;
    std::vector<uint32_t> ids_;
    std::vector<std::string> excludedNames_;
    std::vector<uint32_t> excludedIds_;
    std::optional<TextPattern> pattern_;
    std::vector<TextPattern> excludes_;
    std::optional<int32_t> ceiling_;
    std::vector<NeedleSearch> lineNeedles_;
};

}  // namespace logpi::reader
