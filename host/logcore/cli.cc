#include "host/logcore/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <map>

#include "host/logcore/level_names.h"
#include "host/logcore/number_parse.h"
#include "host/logcore/time_parse.h"

namespace logpi::logcore {
namespace {

constexpr int32_t kMaximumAgeDays = 24855;  // days of 86400 s that fit a 32-bit count
constexpr uint64_t kMaximumFreeBytes = uint64_t{1} << 53;  // exact as the plug-in's double

constexpr const char* kTimeForms =
    "epoch seconds as @1704445503, 2024-01-05, 2024-01-05T09:05[:03], 09:05[:03] (today), now, "
    "today, yesterday, -30m, -2h, -7d";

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
    if (host::IsJournalLevelWithoutMatch(text)) {
        throw UsageError(option + ": " + Quoted(text) +
                         " has no level of the log manager to match it (crit, err, warning and "
                         "info do)");
    }
    auto level = host::ParseLevel(text);
    if (!level) {
        throw UsageError(option + ": " + Quoted(text) +
                         " is no level (a number, or Verbose, Warning, Error, Critical; crit, "
                         "err, warning, info)");
    }
    return *level;
}

int32_t TimeOption(const std::string& option, const std::string& text, int64_t now) {
    if (auto date = host::AmbiguousDate(text)) {
        throw UsageError(option + ": " + Quoted(text) + " could be the date " + *date +
                         " or epoch seconds: write " + *date + " or @" + text);
    }
    auto time = host::ParseTime(text, now);
    if (!time) throw UsageError(option + ": " + Quoted(text) + " is no time (" + kTimeForms + ")");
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

// One word of `choices`, in any letter case, turned into its own spelling.
CLI::Validator Choice(std::vector<std::string> choices) {
    std::string list;
    for (const std::string& choice : choices) list += (list.empty() ? "" : ", ") + choice;
    return CLI::Validator(
        [choices, list](std::string& value) -> std::string {
            std::string lower = value;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (std::find(choices.begin(), choices.end(), lower) == choices.end()) {
                return Quoted(value) + " is none of " + list;
            }
            value = lower;
            return std::string();
        },
        "one of " + list);
}

// Raw option texts, converted once CLI11 has sorted them out.
struct RawOptions {
    std::string module, level, time, since, until, format = "table", statsFormat = "chart",
                                                   by = "day", maxAge, minFree;
    std::vector<std::string> moduleNames, moduleFilters, directories, logDirectories, labels;
    std::optional<size_t> lines;
};

// The options of the commands that read: where, when, which entries.
void AddReadingOptions(CLI::App& command, RawOptions& raw, SearchArguments& search) {
    command.add_option("-S,--since", raw.since,
                       std::string("Start, inclusive: ") + kTimeForms +
                           " (default: search today, with -n or -f and stats the whole log)");
    command.add_option("-U,--until", raw.until, "End, inclusive, same forms (default: now)");
    command.add_option("-p,--level", raw.level,
                       "Lowest level shown: a number, Verbose, Warning, Error, Critical, or "
                       "journalctl's info, warning, err, crit (default: every level)");
    command.add_option("-u,--module", raw.moduleFilters,
                       "Only this module, by name or id (decimal or 0x-hex); may be repeated");
    command.add_option("--module-name", raw.moduleNames,
                       "Name a module for the results, ID=NAME; may be repeated");
    command.add_option("-g,--grep", search.grep,
                       "Only entries whose text holds this text, or matches it as an extended "
                       "regular expression in RE2's POSIX syntax (egrep's, [[:digit:]] and all; "
                       "no back-references), bytes as they are");
    command.add_option("-G,--exclude", search.excludes,
                       "Leave out entries whose text holds or matches this, as --grep; may be "
                       "repeated")
        // One pattern each: CLI11 would read "[<&]" as a list of values.
        ->allow_extra_args(false);
    command.add_option("-j,--jobs", search.jobs,
                       "Read this many days at once, each on a processor of its own; the output "
                       "keeps its order (default: one per processor, at most 4)")
        ->check(CLI::Range(size_t{1}, size_t{1024}));
    command.add_flag("-i,--ignore-case", search.ignoreCase,
                     "--grep and --exclude ignore letter case");
    command.add_flag("--utc", search.utc, "Times in UTC rather than local time");
    command.add_flag("--no-color", search.noColor, "No colours");
}

// The folders to read, each with its label.
std::vector<FolderArgument> FolderArguments(const RawOptions& raw) {
    std::vector<FolderArgument> folders;
    for (const std::string& path : raw.directories) folders.push_back({path, false, path});
    for (const std::string& path : raw.logDirectories) folders.push_back({path, true, path});
    for (const std::string& text : raw.labels) {
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw UsageError("--label: " + Quoted(text) + " is not of the form NAME=DIR");
        }
        const std::string directory = text.substr(equals + 1);
        auto named = std::find_if(folders.begin(), folders.end(),
                                  [&](const FolderArgument& f) { return f.path == directory; });
        if (named == folders.end()) {
            throw UsageError("--label: " + Quoted(directory) +
                             " is no folder given by --dir or -D");
        }
        named->label = text.substr(0, equals);
    }
    return folders;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, int64_t now) {
    CommandLine line;
    RawOptions raw;
    SearchArguments& s = line.search;

    CLI::App app(
        "logcore reads and writes the log of the log manager plug-in liblogpi.so.\n"
        "search and stats read the day files without changing anything; write and\n"
        "config run a session of the plug-in: Load, Open, the work, Close, Unload.",
        "logcore");
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.add_option("--plugin", line.setup.pluginPath,
                   "The plug-in that write and config load (default: $LOGPI_PLUGIN, else the "
                   "installed ../lib/<multiarch>/logpi/liblogpi.so, else liblogpi.so beside "
                   "logcore)");
    app.add_option("--dir", raw.directories,
                   "Working directory, which holds logpi.xml and the log directory (default: the "
                   "current one); search and stats take several");
    app.add_option("-D,--directory", raw.logDirectories,
                   "A log directory itself, as copied off a device (search, stats); may be "
                   "repeated");
    app.add_option("--label", raw.labels,
                   "NAME=DIR: call the folder given as DIR by --dir or -D by NAME in the results");
    bool version = false;
    app.add_flag("--version", version, "Print logcore's version");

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

    CLI::App* search = app.add_subcommand(
        "search",
        "Read the log, oldest first (default: today so far, every level), without "
        "changing anything");
    AddReadingOptions(*search, raw, s);
    search
        ->add_option("-n,--lines", raw.lines,
                     "The last N entries (default with --follow: 10); with -r the newest N")
        ->check(CLI::NonNegativeNumber);
    search->add_flag("-r,--reverse", s.reverse, "Newest first");
    search->add_flag("-f,--follow", s.follow,
                     "Go on printing entries as they are appended, until Ctrl-C");
    search
        ->add_option("-o,--format", raw.format,
                     "table, jsonl or json (one object a line; a text that is no valid UTF-8 "
                     "also as its bytes in base64, text_bytes), cat (the texts), short-iso, "
                     "xml (result documents) or raw (the day-file lines)")
        ->transform(Choice({"table", "jsonl", "json", "cat", "short-iso", "xml", "raw"}));
    search->add_flag("--no-pager", s.noPager,
                     "Do not page the table on a terminal (pager: LOGCORE_PAGER, PAGER, "
                     "else less -FRSX)");
    search->add_flag("--session", s.session,
                     "Search through a session of the plug-in and its Read, in the working "
                     "directory, as a core does (this writes to the log)");

    CLI::App* stats =
        app.add_subcommand("stats",
                           "Count the entries per day or hour and level, and the busiest modules "
                           "(default: the whole log)");
    AddReadingOptions(*stats, raw, s);
    stats->add_option("--by", raw.by, "day or hour")->transform(Choice({"day", "hour"}));
    stats->add_option("-o,--format", raw.statsFormat, "chart or jsonl")
        ->transform(Choice({"chart", "jsonl"}));
    stats->add_option("--top", line.stats.top, "Modules listed in the chart (default 5)")
        ->check(CLI::NonNegativeNumber);

    CLI::App* config =
        app.add_subcommand("config",
                           "Change the retention limits, then print the configuration "
                           "(without options: print it)");
    config->add_option("--max-age", raw.maxAge, "Days a day file is kept");
    config->add_option("--min-free", raw.minFree,
                       "Free bytes to keep on the disk; suffixes K, M, G, T (binary multiples)");

    CLI::App* serve = app.add_subcommand(
        "serve",
        "Show the log in a web browser: a timeline, the entries with filters, new ones live; "
        "read-only");
    serve->add_option("--listen", line.serve.listen,
                      "HOST:PORT to answer on (default 127.0.0.1:8080, this machine only; port 0 "
                      "picks a free one)");
    serve->add_option("--module-name", raw.moduleNames,
                      "Name a module for the results, ID=NAME; may be repeated");
    serve->add_option("--cache-size", line.serve.cacheSize,
                      "Memory for the entries of recently read dates (default 64M); suffixes K, "
                      "M, G");
    serve->add_option("--token-file", line.serve.tokenFile,
                      "Beyond loopback: the token every request must carry, read from this file "
                      "(default: a fresh one, printed in the address)");
    serve->add_option("--tls-cert", line.serve.tlsCertificate,
                      "Answer over HTTPS with this certificate chain (PEM); with --tls-key");
    serve->add_option("--tls-key", line.serve.tlsKey, "The certificate's private key (PEM)");

    CLI::App* demo = app.add_subcommand(
        "demo", "Show the plug-in at work in a fresh folder under $TMPDIR or /tmp");
    demo->add_flag("--no-color", line.demo.noColor, "No colours in the table");
    demo->add_flag("--serve", line.demo.serve,
                   "Then show the folder in the viewer, as logcore serve does");
    demo->add_option("--listen", line.demo.listen,
                     "With --serve: HOST:PORT to answer on (default 127.0.0.1:8080)");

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
                                     " (commands: write, search, stats, config, serve, demo)");
                }
            }
        }
        throw UsageError(what);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }

    const bool reading = app.got_subcommand(search) || app.got_subcommand(stats);
    const bool folders = reading || app.got_subcommand(serve);
    if (!folders &&
        (raw.directories.size() > 1 || !raw.logDirectories.empty() || !raw.labels.empty())) {
        throw UsageError("several --dir, -D and --label are for search, stats and serve");
    }
    if (folders) line.search.folders = FolderArguments(raw);
    if (raw.directories.size() == 1) line.setup.directory = raw.directories[0];

    if (app.got_subcommand(write)) {
        line.command = Command::kWrite;
        if (!raw.module.empty()) line.write.module = ModuleIdOption("--module", raw.module);
        if (!raw.level.empty()) line.write.level = LevelOption("--level", raw.level);
        if (!raw.time.empty()) line.write.time = TimeOption("--time", raw.time, now);
    } else if (reading) {
        line.command = app.got_subcommand(search) ? Command::kSearch : Command::kStats;
        s.lines = raw.lines;
        if (line.command == Command::kSearch) {
            static const std::map<std::string, Format> kFormats = {{"table", Format::kTable},
                                                                   {"jsonl", Format::kJsonl},
                                                                   {"json", Format::kJsonl},
                                                                   {"cat", Format::kCat},
                                                                   {"short-iso", Format::kShortIso},
                                                                   {"xml", Format::kXml},
                                                                   {"raw", Format::kRaw}};
            s.format = kFormats.at(raw.format);
            if (s.follow && !s.lines && raw.since.empty()) s.lines = 10;
        }
        // With -n or -f the end of the log is what counts, however far back it starts.
        const bool fromTheEnd = s.lines.has_value() || line.command == Command::kStats;
        s.since = !raw.since.empty() ? TimeOption("--since", raw.since, now)
                  : fromTheEnd       ? 0
                                     : TimeOption("--since", "today", now);
        if (s.follow && !raw.until.empty()) {
            throw UsageError("--until: a search that follows the log has no end");
        }
        s.until = s.follow            ? std::numeric_limits<int32_t>::max()
                  : raw.until.empty() ? TimeOption("--until", "now", now)
                                      : TimeOption("--until", raw.until, now);
        if (s.until < s.since) {
            throw UsageError("--until: " + DateTimeText(s.until) + " lies before --since " +
                             DateTimeText(s.since));
        }
        if (!raw.level.empty()) s.level = LevelOption("--level", raw.level);
        for (const std::string& text : raw.moduleNames) s.modules.push_back(ModuleNameOption(text));
        for (const std::string& text : raw.moduleFilters) {
            if (!host::AddModuleFilter(text, &s.moduleNames, &s.moduleIds)) {
                throw UsageError("--module: " + Quoted(text) +
                                 " is no module id (decimal, or hexadecimal with 0x) and no name");
            }
        }
        if (s.follow && s.reverse) throw UsageError("--follow and --reverse do not go together");
        if (s.session) {
            if (s.folders.size() > 1 || (s.folders.size() == 1 && s.folders[0].isLogDirectory)) {
                throw UsageError("--session runs in one working directory, given by --dir");
            }
            if (s.follow) throw UsageError("--session: a session cannot follow the log");
            if (s.format == Format::kRaw) {
                throw UsageError("--session: the result documents hold no day-file lines (raw)");
            }
            if (!s.moduleIds.empty()) {
                throw UsageError("--session: the result documents hold module names, no ids");
            }
        }
        line.stats.byHour = raw.by == "hour";
        line.stats.jsonl = raw.statsFormat == "jsonl";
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
    } else if (app.got_subcommand(serve)) {
        line.command = Command::kServe;
        for (const std::string& text : raw.moduleNames) s.modules.push_back(ModuleNameOption(text));
    } else if (app.got_subcommand(demo)) {
        line.command = Command::kDemo;
    } else if (version) {
        line.command = Command::kVersion;
    } else {
        throw UsageError(
            "a command is needed: write, search, stats, config or demo (see logcore --help)");
    }
    return line;
}

}  // namespace logpi::logcore
