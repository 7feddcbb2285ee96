// logcore's command line, turned into what each command needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/context_window.h"
#include "host/reader/documents.h"
#include "host/reader/module_names.h"
#include "host/logcore/session.h"
#include "host/reader/entry_printer.h"

namespace logpi::logcore {

struct WriteArguments {
    uint32_t module = reader::kLogcoreModuleId;
    std::optional<int32_t> level;
    std::optional<int32_t> time;
    bool xml = false;
    std::vector<std::string> texts;  // empty: the lines of standard input
};

// A folder to read: a working directory (--dir) or a log directory (-D).
struct FolderArgument {
    std::string path;
    bool isLogDirectory = false;
    std::string label;  // --label, else the nearest folder name that is not "logs"
};

// What search and stats read and which entries they keep.
struct SearchArguments {
    std::vector<FolderArgument> folders;  // empty: the current directory
    int32_t since = 0;
    int32_t until = 0;
    bool defaultRange = false;             // today so far, as no --since or --until said
    int64_t now = 0;                       // what the range was read against
    int32_t level = 0;                     // 0 lets every level through
    std::optional<int32_t> highestLevel;   // the top of -p FROM..TO
    std::vector<reader::ModuleName> modules;       // the names in force
    std::vector<std::string> moduleNames;  // -u by name
    std::vector<uint32_t> moduleIds;       // -u by id
    std::string grep;
    std::vector<std::string> excludes;  // -G
    size_t jobs = 0;                    // -j; 0: one per processor
    bool ignoreCase = false;
    reader::Format format = reader::Format::kTable;
    bool noColor = false;
    bool noPager = false;
    bool utc = false;
    bool reverse = false;
    bool follow = false;
    bool session = false;
    std::optional<size_t> lines;
    reader::ContextSize context;  // -A, -B, -C
};

struct StatsArguments {
    bool byHour = false;
    bool jsonl = false;
    size_t top = 5;
};

struct ConfigArguments {
    std::optional<int32_t> maximumLogAge;
    std::optional<uint64_t> minimumFreeBytes;
};

struct ServeArguments {
    std::string listen = "127.0.0.1:8080";
    std::string cacheSize;  // bytes, as --cache-size takes them; empty: the default
    std::string tokenFile;
    std::string tlsCertificate, tlsKey;
};

struct DemoArguments {
    bool noColor = false;
    bool serve = false;  // then shows the folder in the viewer
    std::string listen = ServeArguments().listen;
};

enum class Command { kHelp, kVersion, kWrite, kSearch, kStats, kConfig, kServe, kDemo, kNames };

struct CommandLine {
    Command command = Command::kHelp;
    SessionSetup setup;
    WriteArguments write;
    SearchArguments search;  // search, stats, and the folders and names of serve
    StatsArguments stats;
    ConfigArguments config;
    ServeArguments serve;
    DemoArguments demo;
    // The names in force and where each came from, logcore's own among them.
    std::vector<reader::NamedModule> names;
    std::vector<reader::NamedModule> namesOverridden;  // named too, by what comes later
    // Said on standard error before the command runs.
    std::vector<std::string> notes;
};

// Parses argv; `now` is the time that "now", "today" and "-2h" refer to.
// Help goes to standard output and yields Command::kHelp. Throws a
// UsageError that names the bad argument.
CommandLine ParseCommandLine(int argc, char** argv, int64_t now);

}  // namespace logpi::logcore
