// logcore's commands. Each throws a CommandError when it fails; a session it
// ran has been closed and unloaded by then.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/logcore/session.h"
#include "host/reader/documents.h"
#include "host/reader/entry_id.h"
#include "host/reader/module_names.h"
#include "host/reader/entry_printer.h"
#include "host/reader/reading_query.h"

namespace logpi::logcore {

struct WriteArguments {
    uint32_t module = reader::kLogcoreModuleId;
    std::optional<int32_t> level;
    std::optional<int32_t> time;
    bool xml = false;
    std::vector<std::string> texts;  // empty: the lines of standard input
};

// What search and stats read, and how they show it. The query's folders
// given are those of --dir and -D, each with its label; none: the current
// directory. Its `newest` is -n.
struct SearchArguments : reader::ReadingQuery {
    bool defaultRange = false;  // today so far, as no --since or --until said
    int64_t now = 0;            // what the range was read against
    std::vector<reader::ModuleName> modules;  // the names in force
    std::vector<std::string> namesInForce;    // of any folder given, for a module filter
    size_t jobs = 0;                          // -j; 0: one per processor
    reader::Format format = reader::Format::kTable;
    bool noColor = false;
    bool noPager = false;
    bool reverse = false;
    bool follow = false;
    bool session = false;
    // Only the entries after this one, in the order shown.
    std::optional<reader::EntryId> afterCursor;
    // Where the cursor is kept between runs: read before (into afterCursor),
    // the last entry's written after. Empty: none.
    std::string cursorFile;
    bool showCursor = false;
    std::vector<std::string> outputFields;  // of JSON objects; none: all
    // The fleet's store read in place of folders (http://HOST:PORT[/DB]);
    // its devices are then the query's given folders.
    std::string store;
};

struct StatsArguments {
    bool byHour = false;
    bool byFolder = false;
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
    std::string memory;     // bytes, as --memory takes them; empty: the default
    std::string tokenFile;
    std::string tlsCertificate, tlsKey;
    std::string store;  // http://HOST[:PORT][/DB] in place of the folders; empty: the folders
};

struct DemoArguments {
    bool noColor = false;
    bool serve = false;  // then shows the folder in the viewer
    std::string listen = ServeArguments().listen;
};

// logcore's own version; loads nothing, touches nothing.
void RunVersion();
void RunWrite(const SessionSetup& setup, const WriteArguments& arguments);
// Reads without a session, or with --session through the plug-in's Read.
void RunSearch(const SessionSetup& setup, const SearchArguments& arguments);
void RunStats(const SearchArguments& arguments, const StatsArguments& stats);
// The viewer in a web browser, until SIGINT or SIGTERM.
void RunServe(const SearchArguments& arguments, const ServeArguments& serve);
void RunConfig(const SessionSetup& setup, const ConfigArguments& arguments);
// The module names in force, one a line with where it comes from.
// Then those named too by what comes later, which are not in force.
void RunNames(const std::vector<reader::NamedModule>& names, const std::vector<reader::NamedModule>& overridden);
// The same for each device of the store at `url`, its entries' names first.
void RunStoreNames(const std::string& url, const std::vector<reader::NamedModule>& names,
                   const std::vector<reader::NamedModule>& overridden);
void RunDemo(const SessionSetup& setup, const DemoArguments& arguments, int64_t now);

// Steps shared by the commands and the demo, on an open session.

// Announces logcore's own name and `modules` (a later name wins).
void AnnounceModules(Session& session, const std::vector<reader::ModuleName>& modules);
// One message; line breaks become blanks, since a message is one log line.
void WriteMessage(Session& session, const WriteArguments& how, const std::string& text);
// Runs a search through the session's Read and hands over each result
// document with the entries parsed from it.
void SearchInto(Session& session, const SearchArguments& arguments,
                const std::function<void(const std::string& document, std::vector<reader::Entry>& entries)>&
                    onDocument);
// The configuration change; returns the configuration broadcast in answer.
reader::Configuration ChangeConfiguration(Session& session, const ConfigArguments& arguments);

// The module names that results may carry, for the table's column.
std::vector<std::string> KnownModuleNames(const std::vector<reader::ModuleName>& modules);

}  // namespace logpi::logcore
