/*
 * Turns the texts a user gives for times, levels and modules into values, and raises a QueryError
 * for the first one it cannot take. ReadLevelRange and ReadModule write straight into the
 * ReadingQuery, while ReadTime and ReadLevel return the value for the caller to store. Each reads
 * one text by itself, so the checks that need more come afterwards: CheckModuleNames once the
 * names in force are known, and Validate once the times, folders and patterns are all set. Nothing
 * is kept between calls; what has been read so far lives in the query alone.
 */
#include "host/reader/reading_query.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "host/reader/entry_filter.h"
#include "host/reader/level_names.h"
#include "host/reader/number_parse.h"
#include "host/reader/time_text.h"
#include "host/reader/time_parse.h"

namespace logpi::reader {
namespace {

// Compares letter for letter, so a folder's label must be given in its own case, unlike a module
// name, which CheckModuleNames compares without regard to case.
bool Holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

// The base class is built first, from both texts while they are still whole; only then are they
// moved into the members.
QueryError::QueryError(std::string parameter, std::string message)
    : std::runtime_error(parameter + ": " + message),
      parameter_(std::move(parameter)),
      message_(std::move(message)) {}

// ReadTime puts this list into its fault. Nothing ties it to ParseTime, so a form added there has
// to be added here by hand.
const char* const kTimeForms =
    "epoch seconds as @1704445503, 2024-01-05, 2024-01-05T09:05[:03], 09:05[:03] (today), ISO 8601 "
    "with Z or an offset (2024-01-05T09:05:03Z, 2024-01-05T10:05+01:00), now, today, yesterday, "
    "\"yesterday 14:00\", -90min, -2h, -1d12h, \"3 days ago\"";

int32_t ReadTime(const std::string& parameter, const std::string& text, int64_t now, bool utc,
                 bool digitsAreSeconds) {
    // Stays empty when ParseTime cannot read the text, which is a different fault from a time that
    // was read but lies out of range.
    std::optional<int64_t> time;
    if (digitsAreSeconds && AllDigits(text)) {
        // More digits than an int64_t holds lie outside the range all the same.
        time = text.size() > 18 ? std::numeric_limits<int64_t>::max() : std::stoll(text);
    } else {
        // Digits that AmbiguousDate finds to be a date as well are refused rather than guessed at,
        // and the fault offers both spellings that leave no doubt.
        if (auto date = AmbiguousDate(text)) {
            throw QueryError(parameter, Quoted(text) + " could be the date " + *date +
                                            " or epoch seconds: write " + *date + " or @" + text);
        }
        time = ParseTime(text, now, utc);
    }
    if (!time) throw QueryError(parameter, Quoted(text) + " is no time (" + kTimeForms + ")");
    // Has to come before the cast below, which would cut a larger number down to some other time.
    // 2147483647 itself still passes.
    if (*time < 0 || *time > std::numeric_limits<int32_t>::max()) {
        throw QueryError(parameter, Quoted(text) +
                                        " lies outside 1970-01-01 to 2038-01-19, the times the "
                                        "log can hold");
    }
    return static_cast<int32_t>(*time);
}

int32_t ReadLevel(const std::string& text) {
    // Asked before ParseLevel so that such a name gets a fault saying what to use instead, not the
    // general one.
    if (IsJournalLevelWithoutMatch(text)) {
        throw QueryError("level", Quoted(text) +
                                      " has no level of the log manager to match it (crit, err, "
                                      "warning and info do)");
    }
    const std::optional<int32_t> level = ParseLevel(text);
    if (!level) {
        throw QueryError("level", Quoted(text) +
                                      " is no level (a number, or Verbose, Warning, Error, "
                                      "Critical; crit, err, warning, info)");
    }
    return *level;
}

namespace {

// The lower bound of a level range. journalctl's "debug", the lowest of its
// priorities, asks for everything: every level is at or above it.
int32_t ReadLowestLevel(const std::string& text) {
    if (strcasecmp(text.c_str(), "debug") == 0) return 0;
    return ReadLevel(text);
}

}  // namespace

// "err..crit" splits at place 3 into "err" and "crit". A text without dots sets the lower bound
// only and leaves `highestLevel` as it was.
std::pair<std::string, std::string> ReadLevelRange(const std::string& text, ReadingQuery& query) {
    const size_t dots = text.find("..");
    if (dots == std::string::npos) {
        query.level = ReadLowestLevel(text);
        return {text, ""};
    }
    const std::string from = text.substr(0, dots), to = text.substr(dots + 2);
    if (from.empty() && to.empty()) {
        throw QueryError("level", "'..' names no level on either side (FROM..TO)");
    }
    // An empty side leaves its field untouched: "60.." sets only `level`, "..Warning" only
    // `highestLevel`.
    if (!from.empty()) query.level = ReadLowestLevel(from);
    if (!to.empty()) query.highestLevel = ReadLevel(to);
    // Equal bounds pass, so "75..75" asks for one level. Both bounds are stored before they are
    // compared, so a query whose range was refused still holds them.
    if (query.highestLevel && !from.empty() && *query.highestLevel < query.level) {
        throw QueryError("level", Quoted(text) + " ends below where it starts (" +
                                      std::to_string(*query.highestLevel) + " < " +
                                      std::to_string(query.level) + ")");
    }
    return {from, to};
}

void ReadModule(const std::string& text, ReadingQuery& query) {
    // A lone "!" is too short to exclude something and is passed on as it stands. "!7" goes on as
    // "7", to the excluded lists.
    const bool out = text.size() > 1 && text[0] == '!';
    if (out ? !AddModuleFilter(text.substr(1), &query.excludedModuleNames,
                               &query.excludedModuleIds)
            : !AddModuleFilter(text, &query.moduleNames, &query.moduleIds)) {
        throw QueryError("module", Quoted(text) +
                                       " is no module id (decimal, or hexadecimal with 0x) and "
                                       "no name");
    }
}

// Looks at names only, since an id needs no name in force. Excluded names are checked too, and a
// fault quotes them without their "!", which ReadModule took off.
void CheckModuleNames(const ReadingQuery& query, const std::vector<std::string>& namesInForce) {
    std::vector<std::string> filters = query.moduleNames;
    filters.insert(filters.end(), query.excludedModuleNames.begin(),
                   query.excludedModuleNames.end());
    for (const std::string& filter : filters) {
        const auto same = [&](const std::string& name) {
            return strcasecmp(filter.c_str(), name.c_str()) == 0;
        };
        if (same("invalid") || std::any_of(namesInForce.begin(), namesInForce.end(), same)) {
            continue;
        }
        std::string list;
        for (const std::string& name : namesInForce) list += (list.empty() ? "" : ", ") + name;
        throw QueryError("module", Quoted(filter) + " is no module name in force (" + list +
                                       "); name it with --module-name ID=NAME or in "
                                       "modules.txt, or give its id");
    }
}

// Keeps the order and any duplicates, so that a place in the result, as ChosenFolders returns it,
// is also the place in `folders`.
std::vector<std::string> LabelsOf(const std::vector<GivenFolder>& folders) {
    std::vector<std::string> labels;
    for (const GivenFolder& folder : folders) labels.push_back(folder.label);
    return labels;
}

std::vector<size_t> ChosenFolders(const ReadingQuery& query,
                                  const std::vector<std::string>& labels) {
    // "!LABEL" leaves a folder out, unless a folder is labelled so.
    const auto excluded = [&labels](const std::string& wanted) {
        return wanted.size() > 1 && wanted[0] == '!' && !Holds(labels, wanted);
    };
    std::vector<std::string> wantedIn, wantedOut;
    for (const std::string& wanted : query.folders) {
        (excluded(wanted) ? wantedOut : wantedIn).push_back(excluded(wanted) ? wanted.substr(1) : wanted);
    }
    // Goes through the texts as given, not the two lists made from them, so that the fault quotes
    // the "!" too.
    for (const std::string& wanted : query.folders) {
        if (Holds(labels, excluded(wanted) ? wanted.substr(1) : wanted)) continue;
        std::string known;
        for (const std::string& label : labels) known += (known.empty() ? "" : ", ") + label;
        throw QueryError("folder",
                         Quoted(wanted) + " is no folder's label (labels: " + known + ")");
    }
    std::vector<size_t> chosen;
    for (size_t i = 0; i < labels.size(); ++i) {
        // With exclusions alone, every other folder is in: labels a, b, c and "!b" give 0 and 2.
        // An exclusion outweighs a choice, so "a" with "!a" gives nothing. Folders that share a
        // label are chosen together.
        if ((wantedIn.empty() || Holds(wantedIn, labels[i])) && !Holds(wantedOut, labels[i])) {
            chosen.push_back(i);
        }
    }
    return chosen;
}

// Works by throwing alone: the chosen places and the filter are built and dropped. The first fault
// ends the check, folders before times before patterns. Equal `since` and `until` pass, as both
// ends belong to the range.
void Validate(const ReadingQuery& query, const std::vector<std::string>& labels,
              ParameterSpelling spell) {
    ChosenFolders(query, labels);
    if (query.until < query.since) {
        throw QueryError("until", DateTimeText(query.until, query.utc) + " lies before " +
                                      spell("since") + " " + DateTimeText(query.since, query.utc));
    }
    // The filter compiles the patterns, and names the one that does not.
    static_cast<void>(EntryFilter(query));
}

}  // namespace logpi::reader
