// What a reading asks, whichever front end takes it from its users: the
// command line's options, the viewer's query string, the forwarder's
// options. A front end reads its users' words into it with the readers
// below, then checks it whole with Validate. Every fault is a QueryError
// that names the parameter in the query's own words ("grep", "since"),
// which each front end spells its own way ("--grep", "grep").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/module_name.h"

namespace logpi::reader {

class QueryError : public std::runtime_error {
  public:
    // what() is "PARAMETER: MESSAGE".
    QueryError(std::string parameter, std::string message);

    // "since", "until", "level", "module", "grep", "exclude", "folder", or a
    // front end's own word for a parameter the query does not hold.
    const std::string& parameter() const { return parameter_; }
    // What is wrong, without the parameter's name.
    const std::string& message() const { return message_; }

  private:
    std::string parameter_;
    std::string message_;
};

// A text the person gave, as a fault quotes it: 'text'.
inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// A folder to read, as its user gave it.
struct GivenFolder {
    std::string path;
    bool isLogDirectory = false;  // the log directory itself, else a working directory
    std::string label;            // what the entries read from it are called by
    // The names its own names file gives, for its entries only.
    std::vector<ModuleName> modules = {};
    // The zone its clock times are local to ("Europe/Berlin"); empty: TZ's.
    std::string zone = {};
};

// The entries before and after each match, whatever the filters say.
struct ContextSize {
    size_t before = 0;
    size_t after = 0;
    bool any() const { return before > 0 || after > 0; }
};

struct ReadingQuery {
    // Where: the folders given; none: the front end's own.
    std::vector<GivenFolder> givenFolders;
    // Only the folders of these labels; none: every folder.
    std::vector<std::string> folders;
    // When: epoch seconds, both ends inclusive.
    int32_t since = 0;
    int32_t until = INT32_MAX;
    bool utc = false;  // times as the user gives and sees them are UTC's, else local
    // Levels from `level` (0: every level) up to `highestLevel`, when given.
    int32_t level = 0;
    std::optional<int32_t> highestLevel;
    // Modules by name (any letter case) or id; none: every module.
    std::vector<std::string> moduleNames;
    std::vector<uint32_t> moduleIds;
    // Modules left out, given as "!NAME" or "!ID".
    std::vector<std::string> excludedModuleNames;
    std::vector<uint32_t> excludedModuleIds;
    // A text the entry's holds, or an expression it matches (see
    // TextPattern); empty: any. No text may hold or match an exclude.
    std::string grep;
    std::vector<std::string> excludes;
    bool ignoreCase = false;  // for grep and the excludes
    ContextSize context;
    // How many: at most `limit` from the start, or the `newest` N.
    std::optional<size_t> limit;
    std::optional<size_t> newest;
};

// How a front end spells a parameter for its users: "--since", "since".
using ParameterSpelling = std::string (*)(const std::string& parameter);

// The forms of a time that ReadTime takes, as a help text or a fault lists them.
extern const char* const kTimeForms;

// A time as ParseTime reads it (local, or with `utc` UTC's) that the log
// can hold, 1970-01-01 to 2038-01-19. With `digitsAreSeconds`, digits alone
// are epoch seconds, also those that read as a date, as a program sends them.
int32_t ReadTime(const std::string& parameter, const std::string& text, int64_t now,
                 bool utc = false, bool digitsAreSeconds = false);

// One level, a number or a name (see ParseLevel); a fault names "level".
int32_t ReadLevel(const std::string& text);

// "err", "err..crit", "..Warning" or "60..": the query's `level` and
// `highestLevel`. Returns the bounds as written, FROM and TO, either empty.
std::pair<std::string, std::string> ReadLevelRange(const std::string& text, ReadingQuery& query);

// A module by id or by name (see AddModuleFilter), added to the query's; a
// fault names "module".
void ReadModule(const std::string& text, ReadingQuery& query);

// The query's module names, each one of `namesInForce` or the plug-in's word
// for a module it has no name for (any letter case); else a QueryError
// naming "module" that lists those in force.
void CheckModuleNames(const ReadingQuery& query, const std::vector<std::string>& namesInForce);

std::vector<std::string> LabelsOf(const std::vector<GivenFolder>& folders);

// The folders that the query's `folders` choose among those labelled
// `labels`, as places in `labels` in its order; every place without a
// choice. A label that none of them has is a QueryError naming "folder".
std::vector<size_t> ChosenFolders(const ReadingQuery& query,
                                  const std::vector<std::string>& labels);

// The query as a whole, its folders chosen among those labelled `labels`:
// a range that ends before it starts, a pattern that does not compile (see
// EntryFilter), a label that no folder has. `spell` names the parameter a
// message refers to beside its own.
void Validate(const ReadingQuery& query, const std::vector<std::string>& labels,
              ParameterSpelling spell);

}  // namespace logpi::reader
