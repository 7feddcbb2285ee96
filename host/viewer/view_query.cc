/*
 * Turns a request's query parameters into a ViewQuery, or throws an error that names the parameter
 * at fault. ParseViewQuery checks the names first, then four readers each fill their part of the
 * same query, and the reader library's checks judge the result as a whole. The helpers throw
 * QueryError, which becomes a ParameterError in one place at the end. The name check has to come
 * first, because ValueOf hands out a single value and relies on repeats having been refused.
 */
#include "host/viewer/view_query.h"

#include <algorithm>
#include <cctype>

#include "host/reader/number_parse.h"

namespace logpi::viewer {
namespace {

using reader::AllDigits;
using reader::QueryError;
using reader::Quoted;

std::optional<uint64_t> Decimal(const std::string& text) {
    // Nineteen digits at most: even 9999999999999999999 fits in 64 bits, so stoull cannot
    // overflow. A longer number counts as unreadable, leading zeros included.
    if (!AllDigits(text) || text.size() > 19) return std::nullopt;
    return std::stoull(text);
}

// The page's parameters are named as the query names them.
std::string AsItIs(const std::string& parameter) { return parameter; }

// The value of a parameter given at most once; null when it is not given.
const std::string* ValueOf(const QueryParameters& parameters, const char* name) {
    const auto found = parameters.find(name);
    return found == parameters.end() ? nullptr : &found->second;
}

std::vector<std::string> ValuesOf(const QueryParameters& parameters, const char* name) {
    std::vector<std::string> values;
    // Equal keys of a multimap keep the order they were inserted in, so the values come out in
    // that order too.
    const auto given = parameters.equal_range(name);
    for (auto at = given.first; at != given.second; ++at) values.push_back(at->second);
    return values;
}

void CheckNames(const QueryParameters& parameters, const std::vector<std::string>& accepted) {
    for (const auto& [name, value] : parameters) {
        // An unknown name is an error rather than ignored, so a misspelt filter cannot quietly
        // widen the answer. The same test refuses a known parameter on a route that does not list
        // it.
        if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
            throw QueryError(name, "no such parameter here");
        }
        const bool repeatable = name == "module" || name == "exclude" || name == "folder";
        if (!repeatable && parameters.count(name) > 1) {
            throw QueryError(name, "given more than once");
        }
    }
}

bool FlagOf(const std::string& name, const std::string& text) {
    if (text == "1" || text == "true") return true;
    // A flag given without a value counts as off, the same as leaving it out.
    if (text == "0" || text == "false" || text.empty()) return false;
    throw QueryError(name, Quoted(text) + " is neither 1 nor 0");
}

MatchPosition CursorOf(const std::string& name, const std::string& text) {
    // Split at the first colon: "20240131:12" gives the date 20240131 and index 12. Without a
    // colon the index stays empty and the text is refused. The date is checked for eight digits,
    // not against the calendar.
    const size_t colon = text.find(':');
    const std::string date = text.substr(0, colon);
    const std::optional<uint64_t> index =
        colon == std::string::npos ? std::nullopt : Decimal(text.substr(colon + 1));
    if (date.size() != 8 || !AllDigits(date) || !index) {
        throw QueryError(name, Quoted(text) + (name == "entry"
                                                   ? " is no entry (LABEL:DAYFILE:OFFSET:TIME:MARK, "
                                                     "or YYYYMMDD:N)"
                                                   : " is not of the form YYYYMMDD:N"));
    }
    return MatchPosition{date, static_cast<size_t>(*index)};
}

size_t CountOf(const std::string& name, const std::string& text) {
    const std::optional<uint64_t> count = Decimal(text);
    // A count out of range is refused, not cut down: 5000 passes, 0 and 5001 throw.
    if (!count || *count == 0 || *count > kMaximumPageEntries) {
        throw QueryError(
            name, Quoted(text) + " is no count from 1 to " + std::to_string(kMaximumPageEntries));
    }
    return static_cast<size_t>(*count);
}

void CheckPatternSize(const std::string& name, const std::string& pattern) {
    if (pattern.size() > kMaximumPatternBytes) {
        throw QueryError(name, "longer than " + std::to_string(kMaximumPatternBytes) + " bytes");
    }
}

// The page sends epoch seconds; a person may type any time the command line takes.
void ReadRange(const QueryParameters& parameters, int64_t now, ViewQuery& query) {
    if (const std::string* since = ValueOf(parameters, "since"); since && !since->empty()) {
        query.since = reader::ReadTime("since", *since, now, false, true);
    }
    const std::string* until = ValueOf(parameters, "until");
    // Absent, empty and "now" all leave openEnd at true; any other time fixes the end of the
    // range.
    if (until && !until->empty() && *until != "now") {
        query.until = reader::ReadTime("until", *until, now, false, true);
        query.openEnd = false;
    }
}

void ReadFilters(const QueryParameters& parameters, ViewQuery& query) {
    if (const std::string* level = ValueOf(parameters, "level"); level && !level->empty()) {
        reader::ReadLevelRange(*level, query);
        // A missing upper bound counts as 0 here and so passes; a bound below 0 on either side is
        // refused.
        if (query.level < 0 || query.highestLevel.value_or(0) < 0) {
            throw QueryError("level", Quoted(*level) + " is no level (a number from 0, or a name)");
        }
    }
    for (const std::string& module : ValuesOf(parameters, "module")) {
        // The cap is on the four lists together, and is tested before each further value is read:
        // once they hold 64, the next one throws.
        if (query.moduleNames.size() + query.moduleIds.size() + query.excludedModuleNames.size() +
                query.excludedModuleIds.size() >=
            kMaximumModuleFilters) {
            throw QueryError("module",
                             "more than " + std::to_string(kMaximumModuleFilters) + " given");
        }
        if (module.empty()) throw QueryError("module", "'' is no module id and no name");
        reader::ReadModule(module, query);
    }
    if (const std::string* grep = ValueOf(parameters, "grep")) {
        CheckPatternSize("grep", *grep);
        query.grep = *grep;
    }
    if (const std::string* find = ValueOf(parameters, "find")) {
        CheckPatternSize("find", *find);
        query.find = *find;
    }
    if (const std::string* icase = ValueOf(parameters, "icase")) {
        query.ignoreCase = FlagOf("icase", *icase);
    }
    for (const std::string& exclude : ValuesOf(parameters, "exclude")) {
        // Skipped ahead of the cap, so blank values use up none of the sixteen. An empty module or
        // folder, by contrast, is an error.
        if (exclude.empty()) continue;
        if (query.excludes.size() >= kMaximumExcludes) {
            throw QueryError("exclude", "more than " + std::to_string(kMaximumExcludes) + " given");
        }
        CheckPatternSize("exclude", exclude);
        query.excludes.push_back(exclude);
    }
    for (const std::string& folder : ValuesOf(parameters, "folder")) {
        if (folder.empty()) throw QueryError("folder", "an empty label");
        // A label given twice is kept once, at its first place.
        if (std::find(query.folders.begin(), query.folders.end(), folder) == query.folders.end()) {
            query.folders.push_back(folder);
        }
    }
}

void ReadPlaces(const QueryParameters& parameters, ViewQuery& query) {
    if (const std::string* cursor = ValueOf(parameters, "cursor"); cursor && !cursor->empty()) {
        query.cursor = CursorOf("cursor", *cursor);
    }
    if (const std::string* entry = ValueOf(parameters, "entry"); entry && !entry->empty()) {
        // The identity form is tried first, and only text it does not fit is read as YYYYMMDD:N.
        // At most one of entryId and entry is therefore set, and when neither form fits,
        // CursorOf's message names both.
        query.entryId = reader::ParseEntryId(*entry);
        if (!query.entryId) query.entry = CursorOf("entry", *entry);
    }
    if (const std::string* limit = ValueOf(parameters, "limit")) {
        query.limit = CountOf("limit", *limit);
    }
    if (const std::string* newest = ValueOf(parameters, "newest")) {
        query.newest = CountOf("newest", *newest);
        // This relies on the cursor having been read above. A cursor given but empty was not
        // stored, so it does not clash with newest.
        if (query.cursor) throw QueryError("newest", "not with a cursor");
    }
}

template <typename Choice>
Choice ChoiceOf(const std::string& name, const std::string& text,
                const std::vector<std::pair<const char*, Choice>>& choices) {
    // Gathers the words passed over, so that a failed search can list them all, as in "json,
    // jsonl, raw". Words must match exactly, and an empty value matches none and throws.
    std::string names;
    for (const auto& [word, choice] : choices) {
        if (text == word) return choice;
        names += (names.empty() ? "" : ", ") + std::string(word);
    }
    throw QueryError(name, Quoted(text) + " is none of " + names);
}

void ReadForms(const QueryParameters& parameters, ViewQuery& query) {
    if (const std::string* format = ValueOf(parameters, "format")) {
        query.format = ChoiceOf<EntryFormat>("format", *format,
                                             {{"json", EntryFormat::kJson},
                                              {"jsonl", EntryFormat::kJsonl},
                                              {"raw", EntryFormat::kRaw}});
    }
    if (const std::string* bucket = ValueOf(parameters, "bucket")) {
        query.bucket = ChoiceOf<BucketChoice>("bucket", *bucket,
                                              {{"auto", BucketChoice::kAuto},
                                               {"minute", BucketChoice::kMinute},
                                               {"hour", BucketChoice::kHour},
                                               {"day", BucketChoice::kDay}});
    }
}

}  // namespace

// Writes the form CursorOf reads back: date 20240131 and index 12 become "20240131:12".
std::string MatchPositionText(const MatchPosition& cursor) {
    return cursor.date + ":" + std::to_string(cursor.index);
}

ViewQuery ParseViewQuery(const QueryParameters& parameters,
                         const std::vector<std::string>& accepted,
                         const std::vector<std::string>& labels,
                         const std::vector<std::string>& moduleNames, int64_t now) {
    ViewQuery query;
    try {
        CheckNames(parameters, accepted);
        ReadRange(parameters, now, query);
        ReadFilters(parameters, query);
        ReadPlaces(parameters, query);
        ReadForms(parameters, query);
        // These two checks need the filters, places and range already in the query, so they come
        // after the four readers.
        reader::CheckModuleNames(query, moduleNames);
        reader::Validate(query, labels, &AsItIs);
    } catch (const reader::QueryError& error) {
        // Callers get one error type that still carries the parameter's name. Exceptions of other
        // types pass through unchanged.
        throw ParameterError(error.parameter(), error.what());
    }
    return query;
}

}  // namespace logpi::viewer
