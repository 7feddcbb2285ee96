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

namespace logpi::viewer {

struct ParameterError : std::runtime_error {
    ParameterError(std::string name, const std::string& message)
        : std::runtime_error(message), parameter(std::move(name)) {}
    std::string parameter;
};

// The position of an entry: the N-th match of a local date "YYYYMMDD".
struct Cursor {
    std::string date;
    size_t index = 0;
};
std::string CursorText(const Cursor& cursor);

enum class EntryFormat { kJson, kJsonl, kRaw };
enum class BucketChoice { kAuto, kMinute, kHour, kDay };

struct ViewQuery {
    int32_t since = 0;
    int32_t until = INT32_MAX;  // inclusive
    bool openEnd = true;        // no end given, or "now": the range grows
    int32_t level = 0;
    std::vector<std::string> moduleNames;
    std::vector<uint32_t> moduleIds;
    std::string grep;
    bool ignoreCase = false;
    // Entries whose text any of these finds are left out.
    std::vector<std::string> excludes;
    // Labels of the folders to read; none: every folder.
    std::vector<std::string> folders;
    std::optional<Cursor> cursor;
    // An entry by its place among all entries of its date, whatever the filters.
    std::optional<Cursor> entry;
    std::optional<size_t> limit;  // none: a page of the default size, or all to download
    std::optional<size_t> newest;  // the last N entries rather than a page from a cursor
    EntryFormat format = EntryFormat::kJson;
    BucketChoice bucket = BucketChoice::kAuto;
};

inline constexpr size_t kMaximumPageEntries = 5000;
inline constexpr size_t kMaximumModuleFilters = 64;
inline constexpr size_t kMaximumPatternBytes = 1024;
inline constexpr size_t kMaximumExcludes = 16;

using QueryParameters = std::multimap<std::string, std::string>;

// Reads the parameters named in `accepted`; any other parameter, one given
// twice (but module, exclude and folder), or a value that does not read throws a ParameterError.
// `now` is what "now", "today" and "-2h" refer to.
ViewQuery ParseViewQuery(const QueryParameters& parameters,
                         const std::vector<std::string>& accepted, int64_t now);

}  // namespace logpi::viewer
