// logcore's subcommands, a row each: its name, the options it adds to the
// command line, and what runs it once they are parsed. The command line
// (cli.h) lists them in this order, in --help and in its faults.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/logcore/commands.h"
#include "host/logcore/session.h"
#include "host/store/ingest_command.h"
#ifdef LOGPI_FORWARD
#include "host/forward/forward_command.h"
#endif

namespace logpi::logcore {

// The options of the commands that read (search, stats, serve, names) as
// they were given, before they are checked.
struct ReadingTexts {
    std::string since, until, level;
    std::vector<std::string> modules;      // -u
    std::vector<std::string> moduleNames;  // --module-name
    std::string modulesFile;               // --modules
    std::vector<std::string> folders;      // --folder
    std::optional<size_t> lines, after, before, context;
    std::string format = "table", statsFormat = "chart", by = "day";
    std::string afterCursor, cursorFile;  // --after-cursor, --cursor-file
    std::string outputFields;             // --output-fields, as given: a,b,c
};

// What the options were parsed into. Texts are checked by the command's
// run; flags and counts that CLI11 checks go straight into its arguments.
struct Given {
    int64_t now = 0;  // what "now", "today" and "-2h" refer to
    // logcore's own options, before the command's name or after it.
    SessionSetup setup;
    std::vector<std::string> directories, logDirectories, labels;  // --dir, -D, --label
    std::vector<std::string> zones;                                 // --zone
    std::string store;  // --store: the fleet's store in place of the folders
    bool version = false;
    // The commands' own.
    struct {
        std::string module, level, time;
        WriteArguments arguments;
    } write;
    ReadingTexts reading;
    SearchArguments search;  // search and stats
    StatsArguments stats;
    struct {
        std::string maxAge, minFree;
    } config;
    ServeArguments serve;
    DemoArguments demo;
    struct {
        std::string action, store, database, user, passwordFile, format = "text";
    } fleet;
    store::IngestCommand ingest;
#ifdef LOGPI_FORWARD
    struct {
        std::string directory, logDirectory, since;
        forward::ForwardCommand command;
    } forward;
#endif
};

// What --dir, -D and --label are to a command.
enum class FolderUse {
    kWorkingDirectory,  // one --dir at most: where its session runs
    kFolders,           // the folders it reads, as many as given, labelled
    kOwn,               // nothing: it takes one folder by options of its own
};

struct Subcommand {
    const char* name;
    const char* summary;  // in the overview, and atop its own help
    FolderUse folders;
    // Adds its options to `command`, to be parsed into `given`.
    void (*options)(CLI::App& command, Given& given);
    // Checks what `given` holds, then does the work; returns the exit status.
    // Throws a CommandError, or a QueryError naming the query's parameter.
    int (*run)(Given& given);
    // The word its messages on standard error start with.
    const char* voice = "logcore";
};

// In the order the overview lists them; forward only where it is built.
const std::vector<Subcommand>& Subcommands();

}  // namespace logpi::logcore
