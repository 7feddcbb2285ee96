#include "host/viewer/view_query.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "host/reader/level_names.h"
#include "host/reader/number_parse.h"
#include "host/reader/time_parse.h"

namespace logpi::viewer {
namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

std::optional<uint64_t> Decimal(const std::string& text) {
    if (!AllDigits(text) || text.size() > 19) return std::nullopt;
    return std::stoull(text);
}

// Epoch seconds as digits (what the page sends), else a time as the command
// line takes it.
int32_t TimeOf(const std::string& name, const std::string& text, int64_t now) {
    std::optional<int64_t> time;
    if (AllDigits(text)) {
        if (auto seconds = Decimal(text)) time = static_cast<int64_t>(*seconds);
    } else {
        time = reader::ParseTime(text, now);
    }
    if (!time) throw ParameterError(name, name + ": '" + text + "' is no time");
    if (*time < 0 || *time > std::numeric_limits<int32_t>::max()) {
        throw ParameterError(name, name + ": '" + text + "' lies outside 1970 to 2038");
    }
    return static_cast<int32_t>(*time);
}

bool FlagOf(const std::string& name, const std::string& text) {
    if (text == "1" || text == "true") return true;
    if (text == "0" || text == "false" || text.empty()) return false;
    throw ParameterError(name, name + ": '" + text + "' is neither 1 nor 0");
}

Cursor CursorOf(const std::string& name, const std::string& text) {
    const size_t colon = text.find(':');
    const std::string date = text.substr(0, colon);
    const std::optional<uint64_t> index =
        colon == std::string::npos ? std::nullopt : Decimal(text.substr(colon + 1));
    if (date.size() != 8 || !AllDigits(date) || !index) {
        throw ParameterError(name, name + ": '" + text + "' is not of the form YYYYMMDD:N");
    }
    return Cursor{date, static_cast<size_t>(*index)};
}

}  // namespace

std::string CursorText(const Cursor& cursor) {
    return cursor.date + ":" + std::to_string(cursor.index);
}

ViewQuery ParseViewQuery(const QueryParameters& parameters,
                         const std::vector<std::string>& accepted, int64_t now) {
    for (auto at = parameters.begin(); at != parameters.end(); ++at) {
        const std::string& name = at->first;
        if (std::find(accepted.begin(), accepted.end(), name) == accepted.end()) {
            throw ParameterError(name, name + ": no such parameter here");
        }
        const bool repeatable = name == "module" || name == "exclude" || name == "folder";
        if (!repeatable && parameters.count(name) > 1) {
            throw ParameterError(name, name + ": given more than once");
        }
    }
    const auto value = [&](const char* name) -> const std::string* {
        const auto found = parameters.find(name);
        return found == parameters.end() ? nullptr : &found->second;
    };

    ViewQuery query;
    if (const std::string* since = value("since"); since && !since->empty()) {
        query.since = TimeOf("since", *since, now);
    }
    if (const std::string* until = value("until"); until && !until->empty() && *until != "now") {
        query.until = TimeOf("until", *until, now);
        query.openEnd = false;
        if (query.until < query.since) {
            throw ParameterError("until", "until: " + *until + " lies before since");
        }
    }
    if (const std::string* level = value("level"); level && !level->empty()) {
        const std::optional<int32_t> parsed = reader::ParseLevel(*level);
        if (!parsed || *parsed < 0) {
            throw ParameterError(
                "level", "level: '" + *level + "' is no level (a number from 0, or a name)");
        }
        query.level = *parsed;
    }
    const auto modules = parameters.equal_range("module");
    for (auto at = modules.first; at != modules.second; ++at) {
        const std::string& text = at->second;
        if (query.moduleNames.size() + query.moduleIds.size() >= kMaximumModuleFilters) {
            throw ParameterError(
                "module", "module: more than " + std::to_string(kMaximumModuleFilters) + " given");
        }
        if (text.empty() || !reader::AddModuleFilter(text, &query.moduleNames, &query.moduleIds)) {
            throw ParameterError("module", "module: '" + text + "' is no module id and no name");
        }
    }
    if (const std::string* grep = value("grep")) {
        if (grep->size() > kMaximumPatternBytes) {
            throw ParameterError(
                "grep", "grep: longer than " + std::to_string(kMaximumPatternBytes) + " bytes");
        }
        query.grep = *grep;
    }
    if (const std::string* icase = value("icase")) query.ignoreCase = FlagOf("icase", *icase);
    if (const std::string* cursor = value("cursor"); cursor && !cursor->empty()) {
        query.cursor = CursorOf("cursor", *cursor);
    }
    if (const std::string* entry = value("entry"); entry && !entry->empty()) {
        query.entry = CursorOf("entry", *entry);
    }
    const auto excludes = parameters.equal_range("exclude");
    for (auto at = excludes.first; at != excludes.second; ++at) {
        if (at->second.empty()) continue;
        if (query.excludes.size() >= kMaximumExcludes) {
            throw ParameterError(
                "exclude", "exclude: more than " + std::to_string(kMaximumExcludes) + " given");
        }
        if (at->second.size() > kMaximumPatternBytes) {
            throw ParameterError("exclude", "exclude: longer than " +
                                                std::to_string(kMaximumPatternBytes) + " bytes");
        }
        query.excludes.push_back(at->second);
    }
    const auto folders = parameters.equal_range("folder");
    for (auto at = folders.first; at != folders.second; ++at) {
        if (at->second.empty()) throw ParameterError("folder", "folder: an empty label");
        if (std::find(query.folders.begin(), query.folders.end(), at->second) ==
            query.folders.end()) {
            query.folders.push_back(at->second);
        }
    }
    if (const std::string* limit = value("limit")) {
        const std::optional<uint64_t> count = Decimal(*limit);
        if (!count || *count == 0 || *count > kMaximumPageEntries) {
            throw ParameterError("limit", "limit: '" + *limit + "' is no count from 1 to " +
                                              std::to_string(kMaximumPageEntries));
        }
        query.limit = static_cast<size_t>(*count);
    }
    if (const std::string* newest = value("newest")) {
        const std::optional<uint64_t> count = Decimal(*newest);
        if (!count || *count == 0 || *count > kMaximumPageEntries) {
            throw ParameterError("newest", "newest: '" + *newest + "' is no count from 1 to " +
                                               std::to_string(kMaximumPageEntries));
        }
        if (query.cursor) throw ParameterError("newest", "newest: not with a cursor");
        query.newest = static_cast<size_t>(*count);
    }
    if (const std::string* format = value("format")) {
        static const std::map<std::string, EntryFormat> kFormats = {{"json", EntryFormat::kJson},
                                                                    {"jsonl", EntryFormat::kJsonl},
                                                                    {"raw", EntryFormat::kRaw}};
        const auto found = kFormats.find(*format);
        if (found == kFormats.end()) {
            throw ParameterError("format", "format: '" + *format + "' is none of json, jsonl, raw");
        }
        query.format = found->second;
    }
    if (const std::string* bucket = value("bucket")) {
        static const std::map<std::string, BucketChoice> kBuckets = {
            {"auto", BucketChoice::kAuto},
            {"minute", BucketChoice::kMinute},
            {"hour", BucketChoice::kHour},
            {"day", BucketChoice::kDay}};
        const auto found = kBuckets.find(*bucket);
        if (found == kBuckets.end()) {
            throw ParameterError("bucket",
                                 "bucket: '" + *bucket + "' is none of auto, minute, hour, day");
        }
        query.bucket = found->second;
    }
    return query;
}

}  // namespace logpi::viewer
