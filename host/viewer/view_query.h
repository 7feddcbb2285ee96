// What a request of the viewer's API asks for, read from its query
// parameters; every fault names the parameter that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/reader/entry_id.h"
#include "host/reader/reading_query.h"

namespace logpi::viewer {

struct ParameterError : std::runtime_error {
    ParameterError(std::string name, const std::string& message)
        : std::runtime_error(message), parameter(std::move(name)) {}
    std::string parameter;
};

// The position of an entry among a query's matches: the N-th match of a local
// date "YYYYMMDD". It travels as the "cursor" and "entry" parameters.
struct MatchPosition {
    std::string date;
    size_t index = 0;
};
std::string MatchPositionText(const MatchPosition& cursor);

enum class EntryFormat { kJson, kJsonl, kRaw };
enum class BucketChoice { kAuto, kMinute, kHour, kDay };

// The reading a request asks for, and how its answer is paged and counted.
// Of the reading it fills the labels of `folders`, the range, `level`, the
// modules, the patterns, `limit` (none: a page of the default size, or all
// to download) and `newest` (the last N entries rather than a page from a
// cursor).
struct ViewQuery : reader::ReadingQuery {
    bool openEnd = true;  // no end given, or "now": the range grows
    std::optional<MatchPosition> cursor;
    // An entry by its identity (reader::EntryIdText), or as links made
    // before identities had it: by its place among all entries of its date.
    std::optional<reader::EntryId> entryId;
    std::optional<MatchPosition> entry;
    // A pattern whose matches are marked in the entries, which it leaves
    // unfiltered; none: the marks are grep's.
    std::string find;
    EntryFormat format = EntryFormat::kJson;
    BucketChoice bucket = BucketChoice::kAuto;
};

inline constexpr size_t kMaximumPageEntries = 5000;
inline constexpr size_t kMaximumModuleFilters = 64;
inline constexpr size_t kMaximumPatternBytes = 1024;
inline constexpr size_t kMaximumExcludes = 16;

using QueryParameters = std::multimap<std::string, std::string>;

// Reads the parameters named in `accepted`; any other parameter, one given
// twice (but module, exclude and folder), a value that does not read, or a
// query that reader::Validate refuses, its folders chosen among those
// labelled `labels`, or a module name not among `moduleNames`, throws a
// ParameterError. `now` is what "now", "today" and "-2h" refer to.
ViewQuery ParseViewQuery(const QueryParameters& parameters,
                         const std::vector<std::string>& accepted,
                         const std::vector<std::string>& labels,
                         const std::vector<std::string>& moduleNames, int64_t now);

}  // namespace logpi::viewer
