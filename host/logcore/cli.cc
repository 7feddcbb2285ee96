/*
 * Turns argv into one run of a logcore command and any fault into an exit status. The global
 * options and those of every subcommand are bound to a single Given record; after the parse,
 * CheckFolderOptions refuses the combinations the chosen command does not take, and only then is
 * the command's run function called with that record. RunCommandLine wraps all of this and maps
 * each kind of exception to a message and a status. The voice a fault is said in travels back
 * through a pointer, so it is still known when an exception cuts the run short.
 */
#include "host/logcore/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/logcore/commands.h"
#include "host/logcore/reading_options.h"
#include "host/logcore/subcommands.h"
#include "host/reader/command_error.h"
#include "host/reader/output_stream.h"
#include "host/reader/reading_query.h"

namespace logpi::logcore {
namespace {

void AddGlobalOptions(CLI::App& app, Given& given) {
    // Each option is bound by reference to a field of `given`, which must therefore outlive the
    // parse. The list fields collect repeated options, and nothing is checked against the command
    // here; CheckFolderOptions does that once the command is known.
    app.add_option("--plugin", given.setup.pluginPath,
                   "The plug-in that write and config load (default: $LOGPI_PLUGIN, else the "
                   "installed ../lib/<multiarch>/logpi/liblogpi.so, else liblogpi.so beside "
                   "logcore)");
    app.add_option("--dir", given.directories,
                   "Working directory, which holds logpi.xml and the log directory (default: the "
                   "current one); search and stats take several");
    app.add_option("-D,--directory", given.logDirectories,
                   "A log directory itself, as copied off a device (search, stats, serve, "
                   "names); may be repeated");
    app.add_option("--label", given.labels,
                   "NAME=DIR: call the folder given as DIR by --dir or -D by NAME in the results "
                   "(default: the nearest folder name of its path that is not logs, gw1 for "
                   "devices/gw1/logs)");
    app.add_option("--zone", given.zones,
                   "LABEL=ZONE: the clock times of that folder are local to ZONE, such as "
                   "Europe/Berlin; ZONE alone: of every folder (default: a file named zone "
                   "beside its modules.txt, else the zone of TZ); may be repeated");
    app.add_option("--store", given.store,
                   "http://HOST:PORT[/DATABASE]: read the fleet's store on ClickHouse in place "
                   "of folders, its devices as the folders (search, stats, names, serve)");
    app.add_flag("--version", given.version, "Print logcore's version");
}

// The names of the commands that `keep` lets through: "a, b, c" with
// `last` (", " or " or ") before the last of them.
template <typename Keep>
std::string CommandNames(const std::string& last, Keep keep) {
    std::vector<std::string> names;
    for (const Subcommand& command : Subcommands()) {
        if (keep(command)) names.push_back(command.name);
    }
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        // With " or " as `last`, three names read "a, b or c" and two read "a or b"; a single name
        // stands alone, as the first never gets a separator.
        list += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
    }
    return list;
}

std::string AllCommandNames(const std::string& last) {
    return CommandNames(last, [](const Subcommand&) { return true; });
}

// CLI11's fault in the command line's words: a first word that is no
// option and no command is named as an unknown command.
reader::CommandError ParseFault(const CLI::App& app, const CLI::ParseError& error, int argc,
                                char** argv) {
    // Once a command was parsed, a leftover word is an argument too many for that command and not
    // an unknown command, so CLI11's own message is kept for it.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && app.get_subcommands().empty()) {
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            if (!word.empty() && word[0] != '-') {
                return reader::UsageError("unknown command '" + word +
                                          "' (commands: " + AllCommandNames(", ") + ")");
            }
        }
    }
    return reader::UsageError(error.what());
}

// --dir, -D and --label as the command takes them; the one --dir of a
// command that takes no more is its session's working directory.
void CheckFolderOptions(const Subcommand* command, Given& given) {
    // No command counts as one with a working directory, so --version with two --dir is refused as
    // well.
    const FolderUse use = command != nullptr ? command->folders : FolderUse::kWorkingDirectory;
    const bool labelled = !given.logDirectories.empty() || !given.labels.empty();
    if (use == FolderUse::kWorkingDirectory && (given.directories.size() > 1 || labelled)) {
        throw reader::UsageError("several --dir, -D and --label are for " +
                                 CommandNames(" and ", [](const Subcommand& c) {
                                     return c.folders == FolderUse::kFolders;
                                 }));
    }
    if (use == FolderUse::kOwn && (!given.directories.empty() || labelled)) {
        throw reader::UsageError("its one folder is given by --dir or -D after the word " +
                                 std::string(command->name) + ", without --label");
    }
    if (given.directories.size() == 1) given.setup.directory = given.directories[0];
    if (!given.store.empty()) {
        const std::string name = command != nullptr ? command->name : "";
        // The empty name of no command fails this test too, so --store without a command is a
        // usage error.
        if (name != "search" && name != "stats" && name != "names" && name != "serve") {
            throw reader::UsageError("--store is for search, stats, names and serve");
        }
        if (!given.directories.empty() || labelled || !given.zones.empty()) {
            throw reader::UsageError(
                "--store reads the store's devices in place of folders: no --dir, -D, --label "
                "or --zone with it");
        }
    }
}

// The command that `app` parsed, null for none.
const Subcommand* Chosen(const CLI::App& app) {
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    if (parsed.empty()) return nullptr;
    for (const Subcommand& command : Subcommands()) {
        if (parsed.front()->get_name() == command.name) return &command;
    }
    return nullptr;
}

// Runs what argv names; `*voice` becomes the command's once it is known.
int ParseAndRun(int argc, char** argv, int64_t now, const char** voice) {
    CLI::App app(
        "logcore reads and writes the log of the log manager plug-in liblogpi.so.\n"
        "search and stats read the day files without changing anything; write and\n"
        "config run a session of the plug-in: Load, Open, the work, Close, Unload.",
        "logcore");
    // Set before the subcommands are added, since a CLI11 subcommand takes it over from its parent
    // when it is made. It lets a global option stand after the command word too.
    app.fallthrough();
    // None is allowed here so that --version can stand alone; a missing command is refused further
    // down.
    app.require_subcommand(0, 1);
    Given given;
    given.now = now;
    AddGlobalOptions(app, given);
    for (const Subcommand& command : Subcommands()) {
        command.options(*app.add_subcommand(command.name, command.summary), given);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        // CallForHelp is itself a ParseError, so it has to be caught first. exit prints the help
        // to standard output and returns 0.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // The fault may lie in the options after the command word, so the voice is set before the
        // throw leaves this function.
        if (const Subcommand* command = Chosen(app)) *voice = command->voice;
        throw ParseFault(app, error, argc, argv);
    }
    const Subcommand* command = Chosen(app);
    if (command != nullptr) *voice = command->voice;
    CheckFolderOptions(command, given);
    if (command != nullptr) return command->run(given);
    if (!given.version) {
        throw reader::UsageError("a command is needed: " + AllCommandNames(" or ") +
                                 " (see logcore --help)");
    }
    RunVersion();
    return 0;
}

void PrintFault(const char* voice, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", voice, message.c_str());
}

}  // namespace

int RunCommandLine(int argc, char** argv, int64_t now) {
    const char* voice = "logcore";
    int status = 0;
    try {
        status = ParseAndRun(argc, argv, now, &voice);
    } catch (const reader::OutputClosed&) {
        // The reader of the output went away early, as head does; that is no fault of the command.
        return 0;
    } catch (const reader::CommandError& error) {
        PrintFault(voice, error.what());
        return error.exitStatus();
    } catch (const reader::QueryError& error) {
        PrintFault(voice, OptionOf(error.parameter()) + ": " + error.message());
        return 2;
    } catch (const std::exception& error) {
        PrintFault(voice, error.what());
        return 1;
    }
    try {
        // Output may still sit in stdio's buffer, and a full disk then shows only when it is
        // flushed. The status of a command that went well is therefore returned only after this
        // check has passed.
        std::fflush(stdout);
        reader::CheckOutput(stdout);
    } catch (const reader::OutputClosed&) {
        return 0;
    } catch (const reader::CommandError& error) {
        PrintFault(voice, error.what());
        return 1;
    }
    return status;
}

}  // namespace logpi::logcore
