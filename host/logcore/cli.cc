#include "host/logcore/cli.h"

#include <strings.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>

#include "host/reader/folder_labels.h"
#include "host/reader/level_names.h"
#include "host/reader/number_parse.h"
#include "host/reader/time_parse.h"
#include "host/reader/time_text.h"

namespace logpi::logcore {
namespace {

constexpr int32_t kMaximumAgeDays = 24855;  // days of 86400 s that fit a 32-bit count
constexpr uint64_t kMaximumFreeBytes = uint64_t{1} << 53;  // exact as the plug-in's double

constexpr const char* kTimeForms =
    "epoch seconds as @1704445503, 2024-01-05, 2024-01-05T09:05[:03], 09:05[:03] (today), ISO 8601 "
    "with Z or an offset (2024-01-05T09:05:03Z, 2024-01-05T10:05+01:00), now, today, yesterday, "
    "-90min, -2h, -7d, \"1 hour ago\", \"3 days ago\"";

// The -p help's table: the plug-in's numbers are no syslog priorities.
constexpr const char* kLevelTable =
    "Levels for -p are the log manager's own numbers, as the day files store them (not syslog's "
    "0-7):\n"
    "  Verbose    25  (journalctl's info)\n"
    "  Warning    50  (warning)\n"
    "  Error      75  (err)\n"
    "  Critical  100  (crit)\n"
    "-p Warning shows Warning and above; -p err..crit a range; any number between works too.";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

uint32_t ModuleIdOption(const std::string& option, const std::string& text) {
    auto id = reader::ParseModuleId(text);
    if (!id) {
        throw reader::UsageError(option + ": " + Quoted(text) +
                         " is no module id (decimal, or hexadecimal with 0x)");
    }
    return *id;
}

int32_t LevelOption(const std::string& option, const std::string& text) {
    if (reader::IsJournalLevelWithoutMatch(text)) {
        throw reader::UsageError(option + ": " + Quoted(text) +
                         " has no level of the log manager to match it (crit, err, warning and "
                         "info do)");
    }
    auto level = reader::ParseLevel(text);
    if (!level) {
        throw reader::UsageError(option + ": " + Quoted(text) +
                         " is no level (a number, or Verbose, Warning, Error, Critical; crit, "
                         "err, warning, info)");
    }
    return *level;
}

int32_t TimeOption(const std::string& option, const std::string& text, int64_t now,
                   bool utc = false) {
    if (auto date = reader::AmbiguousDate(text)) {
        throw reader::UsageError(option + ": " + Quoted(text) + " could be the date " + *date +
                         " or epoch seconds: write " + *date + " or @" + text);
    }
    auto time = reader::ParseTime(text, now, utc);
    if (!time) throw reader::UsageError(option + ": " + Quoted(text) + " is no time (" + kTimeForms + ")");
    if (*time < 0 || *time > std::numeric_limits<int32_t>::max()) {
        throw reader::UsageError(option + ": " + Quoted(text) +
                         " lies outside 1970-01-01 to 2038-01-19, the times the log can hold");
    }
    return static_cast<int32_t>(*time);
}

// journalctl's names of the syslog priorities 0 to 7.
constexpr const char* kSyslogNames[] = {"emerg",   "alert",  "crit", "err",
                                        "warning", "notice", "info", "debug"};

// The note for a bound that reads like a syslog priority but is a level of
// the plug-in's own scale.
std::optional<std::string> SyslogNote(const std::string& text, int32_t level, bool top) {
    const int32_t lowest = reader::kNamedLevels[0].value;
    if (level >= lowest || level < 0 || level > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const std::string name = kSyslogNames[level];
    const bool matched = reader::ParseLevel(name).has_value();
    return "--level " + text + " is the log manager's level " + text + ", below Verbose (" +
           std::to_string(lowest) + "), so it selects " +
           (top ? "only entries of level " + text + " and below, none of the named levels"
                : std::string("every named level")) +
           "; for syslog's priority " + text + " (" + name + ") " +
           (matched ? "write -p " + name
                    : "there is no level of the log manager; crit, err, warning and info have one");
}

// "-p err", "-p err..crit", "-p ..Warning", "-p 60..": the lowest level and
// the highest, when given.
void LevelRangeOption(const std::string& text, SearchArguments& s,
                      std::vector<std::string>& notes) {
    const size_t dots = text.find("..");
    if (dots == std::string::npos) {
        s.level = LevelOption("--level", text);
        if (auto note = SyslogNote(text, s.level, false)) notes.push_back(*note);
        return;
    }
    const std::string from = text.substr(0, dots), to = text.substr(dots + 2);
    if (from.empty() && to.empty()) {
        throw reader::UsageError("--level: '..' names no level on either side (FROM..TO)");
    }
    if (!from.empty()) {
        s.level = LevelOption("--level", from);
        if (auto note = SyslogNote(from, s.level, false)) notes.push_back(*note);
    }
    if (!to.empty()) {
        s.highestLevel = LevelOption("--level", to);
        if (auto note = SyslogNote(to, *s.highestLevel, true)) notes.push_back(*note);
    }
    if (s.highestLevel && !from.empty() && *s.highestLevel < s.level) {
        throw reader::UsageError("--level: " + Quoted(text) + " ends below where it starts (" +
                         std::to_string(*s.highestLevel) + " < " + std::to_string(s.level) + ")");
    }
}

std::string WorkingDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

reader::ModuleName ModuleNameOption(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        throw reader::UsageError("--module-name: " + Quoted(text) + " is not of the form ID=NAME");
    }
    reader::ModuleName module{ModuleIdOption("--module-name", text.substr(0, equals)),
                      text.substr(equals + 1)};
    if (module.id == 0) throw reader::UsageError("--module-name: module id 0 cannot be named");
    // The name becomes an element name in the search results.
    if (!reader::IsElementName(module.name)) {
        throw reader::UsageError("--module-name: " + Quoted(module.name) +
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
    std::vector<std::string> moduleNames, moduleFilters, directories, logDirectories, labels,
        folderFilters;
    std::string modulesFile;
    std::optional<size_t> lines, after, before, context;
};

// The options that name modules: where their names come from.
void AddNamingOptions(CLI::App& command, RawOptions& raw) {
    command.add_option("--module-name", raw.moduleNames,
                       "Name a module for the results, ID=NAME; may be repeated. Names also come "
                       "from modules.txt beside each folder, from --modules, then from "
                       "~/.config/logcore/modules (see logcore names)");
    command.add_option("--modules", raw.modulesFile,
                       "A names file of ID NAME lines, below modules.txt beside a folder and "
                       "above ~/.config/logcore/modules");
}

// The options of the commands that read: where, when, which entries.
void AddReadingOptions(CLI::App& command, RawOptions& raw, SearchArguments& search) {
    command.add_option("-S,--since", raw.since,
                       std::string("Start, inclusive: ") + kTimeForms +
                           " (default: search today, with -n or -f and stats the whole log)");
    command.add_option("-U,--until", raw.until, "End, inclusive, same forms (default: now)");
    command.add_option("-p,--level", raw.level,
                       "Lowest level shown, or FROM..TO: the log manager's own numbers (see "
                       "below), Verbose, Warning, Error, Critical, or journalctl's info, warning, "
                       "err, crit (default: every level)");
    command.add_option("-u,--module", raw.moduleFilters,
                       "Only this module, by a name in force or an id (decimal or 0x-hex); may be "
                       "repeated");
    AddNamingOptions(command, raw);
    command.add_option("--folder", raw.folderFilters,
                       "Only the folder of this label (see --label); may be repeated");
    command.add_option("-g,--grep", search.grep,
                       "Only entries whose text holds this text, or matches it as an extended "
                       "regular expression in RE2's POSIX syntax (egrep's, [[:digit:]] and all; "
                       "no back-references), bytes as they are");
    command
        .add_option("-G,--exclude", search.excludes,
                    "Leave out entries whose text holds or matches this, as --grep; may be "
                    "repeated")
        // One pattern each: CLI11 would read "[<&]" as a list of values.
        ->allow_extra_args(false);
    command
        .add_option("-j,--jobs", search.jobs,
                    "Threads that read days, and parts of large day files, at once and make "
                    "the lines; the output keeps its order (default: one per processor, at "
                    "most 4)")
        ->check(CLI::Range(size_t{1}, size_t{1024}));
    command.add_flag("-i,--ignore-case", search.ignoreCase,
                     "--grep and --exclude ignore letter case");
    command.add_flag("--utc", search.utc,
                     "Times in UTC rather than local time, those given as well as those shown");
    command.add_flag("--no-color", search.noColor, "No colours");
    command.footer(kLevelTable);
}

// The folders to read, each with its label.
std::vector<FolderArgument> FolderArguments(const RawOptions& raw) {
    std::vector<FolderArgument> folders;
    for (const std::string& path : raw.directories) folders.push_back({path, false, ""});
    for (const std::string& path : raw.logDirectories) folders.push_back({path, true, ""});
    if (folders.empty()) folders.push_back({".", false, ""});
    std::vector<std::optional<std::string>> chosen(folders.size());
    for (const std::string& text : raw.labels) {
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw reader::UsageError("--label: " + Quoted(text) + " is not of the form NAME=DIR");
        }
        const std::string directory = text.substr(equals + 1);
        auto named = std::find_if(folders.begin(), folders.end(),
                                  [&](const FolderArgument& f) { return f.path == directory; });
        if (named == folders.end()) {
            throw reader::UsageError("--label: " + Quoted(directory) +
                             " is no folder given by --dir or -D");
        }
        chosen[static_cast<size_t>(named - folders.begin())] = text.substr(0, equals);
    }
    std::vector<std::string> paths;
    for (const FolderArgument& folder : folders) paths.push_back(folder.path);
    const std::vector<std::string> labels = reader::UniqueLabels(paths, chosen, WorkingDirectory());
    for (size_t i = 0; i < folders.size(); ++i) folders[i].label = labels[i];
    return folders;
}

// Those of `folders` that --folder names, all without it.
std::vector<FolderArgument> SelectedFolders(const RawOptions& raw,
                                            const std::vector<FolderArgument>& folders) {
    if (raw.folderFilters.empty()) return folders;

    std::vector<FolderArgument> selected;
    for (const FolderArgument& folder : folders) {
        if (std::find(raw.folderFilters.begin(), raw.folderFilters.end(), folder.label) !=
            raw.folderFilters.end()) {
            selected.push_back(folder);
        }
    }
    for (const std::string& wanted : raw.folderFilters) {
        if (std::none_of(folders.begin(), folders.end(),
                         [&](const FolderArgument& f) { return f.label == wanted; })) {
            std::string known;
            for (const FolderArgument& folder : folders) {
                known += (known.empty() ? "" : ", ") + folder.label;
            }
            throw reader::UsageError("--folder: " + Quoted(wanted) +
                             " is no folder's label (labels: " + known + ")");
        }
    }
    return selected;
}

// The names given, the first layer that names an id winning: --module-name
// (a later one over an earlier), modules.txt beside each folder in the order
// given, --modules, the user's file.
std::vector<std::vector<reader::NamedModule>> NamesOf(const RawOptions& raw,
                                              const std::vector<FolderArgument>& folders) {
    std::vector<std::vector<reader::NamedModule>> layers;
    std::vector<reader::NamedModule> given;
    for (auto text = raw.moduleNames.rbegin(); text != raw.moduleNames.rend(); ++text) {
        const reader::ModuleName module = ModuleNameOption(*text);
        given.push_back({module.id, module.name, "--module-name"});
    }
    layers.push_back(given);
    std::vector<std::string> read;
    for (const FolderArgument& folder : folders) {
        const std::string file = reader::NamesFileOfFolder(folder.path, folder.isLogDirectory);
        if (std::find(read.begin(), read.end(), file) != read.end()) continue;
        read.push_back(file);
        layers.push_back(reader::ReadModuleNamesFile(file, false));
    }
    if (!raw.modulesFile.empty()) layers.push_back(reader::ReadModuleNamesFile(raw.modulesFile, true));
    const std::string user = reader::UserNamesFile();
    if (!user.empty()) layers.push_back(reader::ReadModuleNamesFile(user, false));
    return layers;
}

// Names that -u may use: those in force, and the plug-in's word for a
// module it has no name for.
void CheckModuleFilters(const std::vector<std::string>& filters,
                        const std::vector<reader::NamedModule>& names) {
    for (const std::string& filter : filters) {
        const bool known = strcasecmp(filter.c_str(), "invalid") == 0 ||
                           std::any_of(names.begin(), names.end(), [&](const reader::NamedModule& named) {
                               return strcasecmp(filter.c_str(), named.name.c_str()) == 0;
                           });
        if (known) continue;
        std::string list;
        for (const reader::NamedModule& named : names) list += (list.empty() ? "" : ", ") + named.name;
        throw reader::UsageError("--module: " + Quoted(filter) + " is no module name in force (" + list +
                         "); name it with --module-name ID=NAME or in modules.txt, or give its id");
    }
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
#ifdef LOGPI_FORWARD
    // forward parses its own options (logcore forward --help); it is named here
    // so that the overview lists every command.
    app.footer(
        "  forward                     Send the log to an rsyslog collector over RELP, from a "
        "cursor that survives restarts; read-only");
#endif
    app.add_option("--plugin", line.setup.pluginPath,
                   "The plug-in that write and config load (default: $LOGPI_PLUGIN, else the "
                   "installed ../lib/<multiarch>/logpi/liblogpi.so, else liblogpi.so beside "
                   "logcore)");
    app.add_option("--dir", raw.directories,
                   "Working directory, which holds logpi.xml and the log directory (default: the "
                   "current one); search and stats take several");
    app.add_option("-D,--directory", raw.logDirectories,
                   "A log directory itself, as copied off a device (search, stats, serve, "
                   "names); may be repeated");
    app.add_option("--label", raw.labels,
                   "NAME=DIR: call the folder given as DIR by --dir or -D by NAME in the results "
                   "(default: the nearest folder name of its path that is not logs, gw1 for "
                   "devices/gw1/logs)");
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
    search->add_option("-A,--after-context", raw.after,
                       "N entries after each match, whatever the filters say, as grep; "
                       "groups apart are parted by --");
    search->add_option("-B,--before-context", raw.before, "N entries before each match");
    search->add_option("-C,--context", raw.context, "N entries before and after each match");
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
    AddNamingOptions(*serve, raw);
    serve->add_option("--folder", raw.folderFilters,
                      "Only the folder of this label (see --label); may be repeated");
    serve->add_option("--cache-size", line.serve.cacheSize,
                      "Memory for the entries of recently read dates (default 64M); suffixes K, "
                      "M, G");
    serve->add_option("--token-file", line.serve.tokenFile,
                      "Beyond loopback: the token every request must carry, read from this file "
                      "(default: a fresh one, printed in the address)");
    serve->add_option("--tls-cert", line.serve.tlsCertificate,
                      "Answer over HTTPS with this certificate chain (PEM); with --tls-key");
    serve->add_option("--tls-key", line.serve.tlsKey, "The certificate's private key (PEM)");

    CLI::App* names = app.add_subcommand(
        "names", "Print the module names in force for the folders, and where each comes from");
    AddNamingOptions(*names, raw);
    names->footer(
        "A names file holds lines of ID NAME (the id decimal or 0x-hex); blank lines and lines "
        "that start with # are skipped. The first source that names an id wins: --module-name, "
        "modules.txt beside each folder (in a working directory, or in the folder that holds a "
        "log directory given by -D), --modules FILE, ~/.config/logcore/modules, then logcore's "
        "and the plug-in's own names.");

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
                    throw reader::UsageError("unknown command " + Quoted(word) +
                                     " (commands: write, search, stats, config, serve, names, "
                                     "demo)");
                }
            }
        }
        throw reader::UsageError(what);
    } catch (const CLI::ParseError& e) {
        throw reader::UsageError(e.what());
    }

    const bool reading = app.got_subcommand(search) || app.got_subcommand(stats);
    const bool folders = reading || app.got_subcommand(serve) || app.got_subcommand(names);
    if (!folders &&
        (raw.directories.size() > 1 || !raw.logDirectories.empty() || !raw.labels.empty())) {
        throw reader::UsageError("several --dir, -D and --label are for search, stats, serve and names");
    }
    if (folders) {
        // The names files of every folder given count, also of those --folder leaves out.
        const std::vector<FolderArgument> given = FolderArguments(raw);
        line.search.folders = SelectedFolders(raw, given);
        std::vector<std::vector<reader::NamedModule>> layers = NamesOf(raw, given);
        line.search.modules = reader::ModuleNamesOf(reader::NamesInForce(layers));
        layers.push_back(reader::BuiltInModuleNames());
        line.names = NamesInForce(layers);
        line.namesOverridden = reader::NamesOverridden(layers);
    }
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
            static const std::map<std::string, reader::Format> kFormats = {{"table", reader::Format::kTable},
                                                                   {"jsonl", reader::Format::kJsonl},
                                                                   {"json", reader::Format::kJsonl},
                                                                   {"cat", reader::Format::kCat},
                                                                   {"short-iso", reader::Format::kShortIso},
                                                                   {"xml", reader::Format::kXml},
                                                                   {"raw", reader::Format::kRaw}};
            s.format = kFormats.at(raw.format);
            const bool context = raw.after || raw.before || raw.context;
            // Context needs the stream from a start: with -f, today's.
            if (s.follow && !s.lines && raw.since.empty() && !context) s.lines = 10;
        }
        // With -n or -f the end of the log is what counts, however far back it starts.
        const bool fromTheEnd = s.lines.has_value() || line.command == Command::kStats;
        s.now = now;
        s.defaultRange = raw.since.empty() && raw.until.empty() && !fromTheEnd;
        s.since = !raw.since.empty() ? TimeOption("--since", raw.since, now, s.utc)
                  : fromTheEnd       ? 0
                                     : TimeOption("--since", "today", now, s.utc);
        if (s.follow && !raw.until.empty()) {
            throw reader::UsageError("--until: a search that follows the log has no end");
        }
        s.until = s.follow            ? std::numeric_limits<int32_t>::max()
                  : raw.until.empty() ? TimeOption("--until", "now", now, s.utc)
                                      : TimeOption("--until", raw.until, now, s.utc);
        if (s.until < s.since) {
            throw reader::UsageError("--until: " + reader::DateTimeText(s.until, s.utc) + " lies before --since " +
                             reader::DateTimeText(s.since, s.utc));
        }
        if (!raw.level.empty()) LevelRangeOption(raw.level, s, line.notes);
        for (const std::string& text : raw.moduleFilters) {
            if (!reader::AddModuleFilter(text, &s.moduleNames, &s.moduleIds)) {
                throw reader::UsageError("--module: " + Quoted(text) +
                                 " is no module id (decimal, or hexadecimal with 0x) and no name");
            }
        }
        CheckModuleFilters(s.moduleNames, line.names);
        if (s.follow && s.reverse) throw reader::UsageError("--follow and --reverse do not go together");
        if (raw.context) s.context.before = s.context.after = *raw.context;
        if (raw.before) s.context.before = *raw.before;
        if (raw.after) s.context.after = *raw.after;
        if (s.context.any() && s.session) {
            throw reader::UsageError("--session: context is for the reader, without --session");
        }
        if (s.session) {
            if (s.folders.size() > 1 || (s.folders.size() == 1 && s.folders[0].isLogDirectory)) {
                throw reader::UsageError("--session runs in one working directory, given by --dir");
            }
            if (s.follow) throw reader::UsageError("--session: a session cannot follow the log");
            if (s.format == reader::Format::kRaw) {
                throw reader::UsageError("--session: the result documents hold no day-file lines (raw)");
            }
            if (!s.moduleIds.empty()) {
                throw reader::UsageError("--session: the result documents hold module names, no ids");
            }
        }
        line.stats.byHour = raw.by == "hour";
        line.stats.jsonl = raw.statsFormat == "jsonl";
    } else if (app.got_subcommand(config)) {
        line.command = Command::kConfig;
        if (!raw.maxAge.empty()) {
            auto days = reader::ParseModuleId(raw.maxAge);
            if (raw.maxAge.rfind("0x", 0) == 0 || !days || *days > kMaximumAgeDays) {
                throw reader::UsageError("--max-age: " + Quoted(raw.maxAge) +
                                 " is no number of days (0 to " + std::to_string(kMaximumAgeDays) +
                                 ")");
            }
            line.config.maximumLogAge = static_cast<int32_t>(*days);
        }
        if (!raw.minFree.empty()) {
            auto bytes = reader::ParseByteCount(raw.minFree);
            if (!bytes || *bytes > kMaximumFreeBytes) {
                throw reader::UsageError("--min-free: " + Quoted(raw.minFree) +
                                 " is no byte count (e.g. 104857600, 500M, 2G; at most 8P)");
            }
            line.config.minimumFreeBytes = *bytes;
        }
    } else if (app.got_subcommand(serve)) {
        line.command = Command::kServe;
    } else if (app.got_subcommand(names)) {
        line.command = Command::kNames;
    } else if (app.got_subcommand(demo)) {
        line.command = Command::kDemo;
    } else if (version) {
        line.command = Command::kVersion;
    } else {
        throw reader::UsageError(
            "a command is needed: write, search, stats, config, serve, names or demo (see logcore "
            "--help)");
    }
    return line;
}

}  // namespace logpi::logcore
