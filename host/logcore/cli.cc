#include "host/logcore/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <limits>

#include "host/logcore/level_names.h"
#include "host/logcore/number_parse.h"
#include "host/logcore/time_parse.h"

namespace logpi::logcore {
namespace {

constexpr int32_t kMaximumAgeDays = 24855;  // days of 86400 s that fit a 32-bit count
constexpr uint64_t kMaximumFreeBytes = uint64_t{1} << 53;  // exact as the plug-in's double

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

uint32_t ModuleIdOption(const std::string& option, const std::string& text) {
    auto id = host::ParseModuleId(text);
    if (!id) {
        throw UsageError(option + ": " + Quoted(text) +
                         " is no module id (decimal, or hexadecimal with 0x)");
    }
    return *id;
}

int32_t LevelOption(const std::string& option, const std::string& text) {
    auto level = host::ParseLevel(text);
    if (!level) {
        throw UsageError(option + ": " + Quoted(text) +
                         " is no level (a number, or Verbose, Warning, Error, Critical)");
    }
    return *level;
}

int32_t TimeOption(const std::string& option, const std::string& text, int64_t now) {
    auto time = host::ParseTime(text, now);
    if (!time) {
        throw UsageError(option + ": " + Quoted(text) +
                         " is no time (epoch seconds, 2024-01-05, 2024-01-05T09:05[:03], now, "
                         "today, yesterday, -30m, -2h, -7d)");
    }
    if (*time < 0 || *time > std::numeric_limits<int32_t>::max()) {
        throw UsageError(option + ": " + Quoted(text) +
                         " lies outside 1970-01-01 to 2038-01-19, the times the log can hold");
    }
    return static_cast<int32_t>(*time);
}

ModuleName ModuleNameOption(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        throw UsageError("--module-name: " + Quoted(text) + " is not of the form ID=NAME");
    }
    ModuleName module{ModuleIdOption("--module-name", text.substr(0, equals)),
                      text.substr(equals + 1)};
    if (module.id == 0) throw UsageError("--module-name: module id 0 cannot be named");
    // The name becomes an element name in the search results.
    if (!IsElementName(module.name)) {
        throw UsageError("--module-name: " + Quoted(module.name) +
                         " cannot be a module name (letters, digits, '_', '-', '.'; "
                         "starting with a letter or '_')");
    }
    return module;
}

// Raw option texts, converted once CLI11 has sorted them out.
struct RawOptions {
    std::string module, level, time, since, until, format = "table", maxAge, minFree;
    std::vector<std::string> moduleNames;
};

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, int64_t now) {
    CommandLine line;
    RawOptions raw;

    CLI::App app(
        "logcore drives the log manager plug-in liblogpi.so from a shell.\n"
        "Every command is one session: Load, Open, its work, Close, Unload.",
        "logcore");
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.add_option("--plugin", line.setup.pluginPath,
                   "The plug-in to load (default: $LOGPI_PLUGIN, else the installed "
                   "../lib/<multiarch>/logpi/liblogpi.so, else liblogpi.so beside logcore)");
    app.add_option("--dir", line.setup.directory,
                   "Working directory, which holds logpi.xml and the log directory "
                   "(default: the current one)");
    bool version = false;
    app.add_flag("--version", version,
                 "Print the plug-in's version, from the registration it sends at Open");

    CLI::App* write = app.add_subcommand("write",
                                         "Log one message per TEXT, or per line of "
                                         "standard input when there is none");
    write->add_option("--module", raw.module,
                      "Sender's module id, decimal or 0x-hex (default 0x70000, logcore)");
    write->add_option("--level", raw.level,
                      "Level: a number or Verbose, Warning, Error, Critical "
                      "(default: the plug-in's DefaultLevel)");
    write->add_option("--time", raw.time, "The messages' time (default: now)");
    write->add_flag("--xml", line.write.xml, "Send log_msg documents rather than plain text");
    write->add_option("TEXT", line.write.texts, "Messages");

    CLI::App* search = app.add_subcommand("search",
                                          "Search the log (default: today so far, "
                                          "every level)");
    search->add_option("--since", raw.since,
                       "Start, inclusive: epoch seconds, 2024-01-05, 2024-01-05T09:05[:03], "
                       "now, today, yesterday, -30m, -2h, -7d (default: today)");
    search->add_option("--until", raw.until, "End, inclusive, same forms (default: now)");
    search->add_option("--level", raw.level, "Lowest level shown (default: every level)");
    search->add_option("--module-name", raw.moduleNames,
                       "Name a module for the results, ID=NAME; may be repeated");
    search->add_option("--format", raw.format, "table, xml (the documents as received) or jsonl");
    search->add_flag("--no-color", line.search.noColor, "No colours in the table");

    CLI::App* config =
        app.add_subcommand("config",
                           "Change the retention limits, then print the configuration "
                           "(without options: print it)");
    config->add_option("--max-age", raw.maxAge, "Days a day file is kept");
    config->add_option("--min-free", raw.minFree,
                       "Free bytes to keep on the disk; suffixes K, M, G, T (binary multiples)");

    CLI::App* demo = app.add_subcommand(
        "demo", "Show the plug-in at work in a fresh folder under $TMPDIR or /tmp");
    demo->add_flag("--no-color", line.demo.noColor, "No colours in the table");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        app.exit(e);
        return line;
    } catch (const CLI::ExtrasError& e) {
        std::string what = e.what();
        if (app.get_subcommands().empty() && argc > 1) {
            // The first word that is no option names the command.
            for (int i = 1; i < argc; ++i) {
                const std::string word = argv[i];
                if (!word.empty() && word[0] != '-') {
                    throw UsageError("unknown command " + Quoted(word) +
                                     " (commands: write, search, config, demo)");
                }
            }
        }
        throw UsageError(what);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }

    if (app.got_subcommand(write)) {
        line.command = Command::kWrite;
        if (!raw.module.empty()) line.write.module = ModuleIdOption("--module", raw.module);
        if (!raw.level.empty()) line.write.level = LevelOption("--level", raw.level);
        if (!raw.time.empty()) line.write.time = TimeOption("--time", raw.time, now);
    } else if (app.got_subcommand(search)) {
        line.command = Command::kSearch;
        SearchArguments& s = line.search;
        s.since = raw.since.empty() ? TimeOption("--since", "today", now)
                                    : TimeOption("--since", raw.since, now);
        s.until = raw.until.empty() ? TimeOption("--until", "now", now)
                                    : TimeOption("--until", raw.until, now);
        if (!raw.level.empty()) s.level = LevelOption("--level", raw.level);
        for (const std::string& text : raw.moduleNames) s.modules.push_back(ModuleNameOption(text));
        if (raw.format == "table") {
            s.format = Format::kTable;
        } else if (raw.format == "xml") {
            s.format = Format::kXml;
        } else if (raw.format == "jsonl") {
            s.format = Format::kJsonl;
        } else {
            throw UsageError("--format: " + Quoted(raw.format) + " is none of table, xml, jsonl");
        }
    } else if (app.got_subcommand(config)) {
        line.command = Command::kConfig;
        if (!raw.maxAge.empty()) {
            auto days = host::ParseModuleId(raw.maxAge);
            if (raw.maxAge.rfind("0x", 0) == 0 || !days || *days > kMaximumAgeDays) {
                throw UsageError("--max-age: " + Quoted(raw.maxAge) +
                                 " is no number of days (0 to " + std::to_string(kMaximumAgeDays) +
                                 ")");
            }
            line.config.maximumLogAge = static_cast<int32_t>(*days);
        }
        if (!raw.minFree.empty()) {
            auto bytes = host::ParseByteCount(raw.minFree);
            if (!bytes || *bytes > kMaximumFreeBytes) {
                throw UsageError("--min-free: " + Quoted(raw.minFree) +
                                 " is no byte count (e.g. 104857600, 500M, 2G; at most 8P)");
            }
            line.config.minimumFreeBytes = *bytes;
        }
    } else if (app.got_subcommand(demo)) {
        line.command = Command::kDemo;
    } else if (version) {
        line.command = Command::kVersion;
    } else {
        throw UsageError("a command is needed: write, search, config or demo (see logcore --help)");
    }
    return line;
}

}  // namespace logpi::logcore
