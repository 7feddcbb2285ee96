// The scan of the day files of a time range.
#pragma once

#include <cstdint>
#include <string>

namespace logpi {

class Env;
class ModuleDirectory;
struct SearchReply;

// Where a search reads, and how it names the modules of what it finds.
struct SearchSource {
    Env& env;
    const std::string& directory;  // the log directory, ending in "/"
    const ModuleDirectory& modules;
};

// What a search asks for: the time range (inclusive, seconds since 1970) and
// the minimum level, compared as unsigned. The module is not filtered on:
// every module's lines are answered.
struct SearchFilter {
    int32_t start;
    int32_t end;
    int32_t level;
};

// Scans the day files whose names fall in the range, in the order the
// directory lists them, sends a document after every block with a match and
// a closing one at the end. Stops early when the requester refuses a
// document; sends nothing when the directory cannot be listed.
void WalkDayFiles(const SearchSource& source, const SearchFilter& filter, SearchReply& reply);

}  // namespace logpi
