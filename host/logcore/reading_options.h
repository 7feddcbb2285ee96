// The options of the commands that read (search, stats, serve, names): how
// they are offered, and how their texts become the reader's query. Each
// fault is a UsageError, or a QueryError that OptionOf spells.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "host/logcore/commands.h"
#include "host/logcore/subcommands.h"
#include "host/reader/module_names.h"
#include "host/reader/reading_query.h"
#include "host/store/store_address.h"

namespace logpi::logcore {

// How the command line spells a parameter of the query: as its long option.
std::string OptionOf(const std::string& parameter);

// A module id, decimal or 0x-hex, given to `option`.
uint32_t ModuleIdOption(const std::string& option, const std::string& text);

// One word of `choices`, in any letter case, turned into its own spelling.
CLI::Validator Choice(std::vector<std::string> choices);
// A count in [low, high], written in decimal digits: no sign, no fraction,
// so that "-1" or the next option's name is refused in the user's words.
CLI::Validator Count(size_t low, size_t high);

// --module-name and --modules: where the names of modules come from.
void AddNamingOptions(CLI::App& command, ReadingTexts& texts);
// Where, when and which entries, for search and stats; the flags among them
// go straight into `search`.
void AddReadingOptions(CLI::App& command, ReadingTexts& texts, SearchArguments& search);

// The folders given by --dir, -D and --label, each with the names of its own
// names file, and the module names in force for them: those of every folder
// given, also of those --folder leaves out.
struct FolderNames {
    std::vector<reader::GivenFolder> folders;     // the current directory when none is given
    std::vector<reader::ModuleName> modules;      // given for every folder
    std::vector<reader::NamedModule> names;       // of any folder, with logcore's and the plug-in's own
    std::vector<reader::NamedModule> overridden;  // named too, by what comes earlier
    // The same for each folder.
    std::vector<std::vector<reader::NamedModule>> byFolder, overriddenByFolder;
};
FolderNames ReadFolders(const Given& given);

// The store --store names; a UsageError for an address that is none.
store::StoreAddress StoreOf(const std::string& url);

// What search (or with `stats`, stats) reads and how, checked whole. The
// notes it has on what was given go to standard error once it all reads.
SearchArguments ReadSearch(const Given& given, bool stats);

}  // namespace logpi::logcore
