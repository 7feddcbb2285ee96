// The XML documents logcore exchanges with the log manager: those it builds
// for Write, IOCTL and Read, and those the plug-in sends back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/entry.h"
#include "host/reader/module_name.h"

namespace logpi::reader {

// `<Tuka><log_msg level=".." Time="..">text</log_msg></Tuka>`, the
// attributes only when given.
std::string LogMessageDocument(const std::string& text, std::optional<int32_t> level,
                               std::optional<int32_t> time);

// `<Tuka><Modules><Module Name=".." ID=".."/>...</Modules></Tuka>`.
std::string ModuleListDocument(const std::vector<ModuleName>& modules);

// A search for the lines from `start` to `end` (inclusive) at `level` or above.
std::string SearchRequestDocument(int32_t start, int32_t end, int32_t level);

// A configuration change; an absent value is left as it is.
std::string ConfigurationChangeDocument(std::optional<int32_t> maximumLogAge,
                                        std::optional<uint64_t> minimumFreeBytes);

// Whether `name` can stand as an element name in a search result document.
bool IsElementName(const std::string& name);

struct LevelDefinition {
    std::string name;
    int32_t value;
};

// What the plug-in broadcasts about its configuration.
struct Configuration {
    int32_t maximumLogAge = 0;
    double minimumFreeBytes = 0;
    std::vector<LevelDefinition> levels;
};

// The configuration broadcast, or nothing when `text` is another document.
std::optional<Configuration> ParseConfiguration(const std::string& text);

// The Version of the plug-in's module registration, or nothing.
std::optional<std::string> ParseRegistrationVersion(const std::string& text);

// Appends the entries of one search result document; false when it does not parse.
bool ParseSearchResult(const std::string& text, std::vector<Entry>* entries);

}  // namespace logpi::reader
