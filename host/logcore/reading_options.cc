/*
 * Turns the option texts of the reading commands into one checked query. The Add functions bind
 * CLI11 options to ReadingTexts and SearchArguments; after parsing, ReadFolders settles folders,
 * labels, zones and layered module names, and ReadSearch builds on its result. The steps of
 * ReadSearch run in a fixed order, since later ones read what earlier ones stored in the
 * SearchArguments they share. Faults leave as exceptions, while hints about numbers that are
 * easily misread gather in a list that is printed at the end.
 */
#include "host/logcore/reading_options.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "host/reader/command_error.h"
#include "host/reader/folder_labels.h"
#include "host/reader/level_names.h"
#include "host/reader/number_parse.h"
#include "host/store/store_reader.h"

namespace logpi::logcore {
namespace {

using reader::Quoted;

// The -p help's table: the plug-in's numbers are no syslog priorities.
constexpr const char* kLevelTable =
    "Levels for -p are the log manager's own numbers, as the day files store them (not syslog's "
    "0-7):\n"
    "  Verbose    25  (journalctl's info)\n"
    "  Warning    50  (warning)\n"
    "  Error      75  (err)\n"
    "  Critical  100  (crit)\n"
    "-p Warning shows Warning and above; -p err..crit a range; any number between works too.";

// journalctl's names of the syslog priorities 0 to 7.
constexpr const char* kSyslogNames[] = {"emerg",   "alert",  "crit", "err",
                                        "warning", "notice", "info", "debug"};


// The note for a bound of -p that reads like a syslog priority but is a
// level of the plug-in's own scale.
std::optional<std::string> SyslogNote(const std::string& text, int32_t level, bool top) {
    // The table's first entry is taken as the lowest named level, the one the note calls Verbose.
    const int32_t lowest = reader::kNamedLevels[0].value;
    // Only typed digits count, so a level given by name gets no note. The bounds 0 and 7 also keep
    // the index into kSyslogNames within its eight entries. For -p 3 the name is err; for -p 8
    // nothing is said.
    if (text.empty() || level >= lowest || level < 0 || level > 7 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const std::string name = kSyslogNames[level];
    // Decides the advice at the end: a name that ParseLevel knows can be written as it is, while
    // for the others the note says that the log manager has no such level.
    const bool matched = reader::ParseLevel(name).has_value();
    return "--level " + text + " is the log manager's level " + text + ", below Verbose (" +
           std::to_string(lowest) + "), so it selects " +
           (top ? "only entries of level " + text + " and below, none of the named levels"
                : std::string("every named level")) +
           "; for syslog's priority " + text + " (" + name + ") " +
           (matched ? "write -p " + name
                    : "there is no level of the log manager; crit, err, warning and info have one");
}

// The note for a module id in plain digits, read as decimal while the day
// files write ids in hex without a prefix: PI=10000 is 0x10000.
std::optional<std::string> DecimalIdNote(const std::string& text) {
    // One digit means the same in decimal and hex, so it needs no note. Eight digits are the most
    // a 32-bit id has in hex; read as decimal they reach 99999999 at most, so std::stoul cannot
    // overflow and the cast to unsigned loses nothing. An excluded !ID is not all digits and gets
    // no note.
    if (text.size() < 2 || text.size() > 8 || !reader::AllDigits(text)) return std::nullopt;
    char hex[16];
    // 10000 becomes 0x2710 here, while the note offers 0x10000 as the other reading.
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(std::stoul(text)));
    return "--module " + text + " is read as decimal, the id " + hex +
           "; the day files write ids in hex (PI=" + text + " is the id 0x" + text +
           "): for that one write -u 0x" + text;
}

// UniqueLabels gets this path beside those of the folders. If the directory cannot be told, "/"
// stands in, so that labelling goes on instead of failing the command.
std::string WorkingDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // Only ERANGE, a buffer too small, is worth another try. The size doubles from 4096, and
        // the last try is made with 2 MiB, since 1 MiB is not yet above the limit.
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// Splits at the first '=' and checks the id before the name: 0x10=Net gives id 16 with the name
// Net.
reader::ModuleName ModuleNameOption(const std::string& text) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        throw reader::UsageError("--module-name: " + Quoted(text) + " is not of the form ID=NAME");
    }
    reader::ModuleName module{ModuleIdOption("--module-name", text.substr(0, equals)),
                              text.substr(equals + 1)};
    // ModuleIdOption refuses only what does not parse, so the rule against id 0 has to stand here.
    if (module.id == 0) throw reader::UsageError("--module-name: module id 0 cannot be named");
    // The name becomes an element name in the search results.
    if (!reader::IsElementName(module.name)) {
        throw reader::UsageError("--module-name: " + Quoted(module.name) +
                                 " cannot be a module name (letters, digits, '_', '-', '.'; "
                                 "starting with a letter or '_')");
    }
    return module;
}

// The first line of the file `zone` beside a folder's modules.txt, where the
// device's zone is kept with its copy; empty without one.
std::string ZoneFileOf(const reader::GivenFolder& folder) {
    // The path must end in modules.txt: the length of that name is cut from the end without a look
    // at what stands there, so logs/modules.txt becomes logs/zone. A change to the name of the
    // names file has to be made here too.
    std::string path = reader::NamesFileOfFolder(folder.path, folder.isLogDirectory);
    path.replace(path.size() - std::string("modules.txt").size(), std::string::npos, "zone");
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::string();
    char line[256] = {};
    // At most 255 bytes of the line are taken. fgets keeps the newline, which the trimming below
    // removes together with white space at either end; an empty file leaves the zone empty.
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string zone = read ? line : "";
    while (!zone.empty() && std::isspace(static_cast<unsigned char>(zone.back()))) zone.pop_back();
    while (!zone.empty() && std::isspace(static_cast<unsigned char>(zone.front()))) zone.erase(0, 1);
    return zone;
}

// Each folder's zone: --zone LABEL=ZONE, else --zone ZONE, else its zone file.
void ReadZones(const std::vector<std::string>& texts, std::vector<reader::GivenFolder>& folders) {
    // Optional, so that an empty --zone still counts as given and keeps the zone file from being
    // read.
    std::optional<std::string> everyFolder;
    std::map<std::string, std::string> byLabel;
    for (const std::string& text : texts) {
        const size_t equals = text.find('=');
        if (equals == std::string::npos) {
            everyFolder = text;
            continue;
        }
        const std::string label = text.substr(0, equals);
        // The labels must be set by now, which is why GivenFolders calls this last. An unknown
        // label stops the command instead of leaving a folder on another zone without a word.
        if (std::none_of(folders.begin(), folders.end(),
                         [&](const reader::GivenFolder& f) { return f.label == label; })) {
            throw reader::UsageError("--zone: " + Quoted(label) + " is no folder's label");
        }
        byLabel[label] = text.substr(equals + 1);
    }
    for (reader::GivenFolder& folder : folders) {
        const auto named = byLabel.find(folder.label);
        // With --zone UTC and --zone box=Europe/Paris, the folder box gets Europe/Paris and the
        // others UTC, whichever option came first. Among options of the same kind the last one
        // holds.
        folder.zone = named != byLabel.end() ? named->second
                      : everyFolder          ? *everyFolder
                                             : ZoneFileOf(folder);
    }
}

// The folders of --dir and -D (the current directory without any), each
// with its label.
std::vector<reader::GivenFolder> GivenFolders(const Given& given) {
    std::vector<reader::GivenFolder> folders;
    // Folders of --dir come before those of -D, whatever their order on the command line. The
    // lists of labels and names below are indexed by this order.
    for (const std::string& path : given.directories) folders.push_back({path, false, ""});
    for (const std::string& path : given.logDirectories) folders.push_back({path, true, ""});
    if (folders.empty()) folders.push_back({".", false, ""});
    // Parallel to folders; an entry without a value leaves the choice of label to UniqueLabels.
    std::vector<std::optional<std::string>> chosen(folders.size());
    for (const std::string& text : given.labels) {
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            throw reader::UsageError("--label: " + Quoted(text) + " is not of the form NAME=DIR");
        }
        const std::string directory = text.substr(equals + 1);
        // Paths are compared as text: --label box=logs finds --dir logs, but not --dir ./logs. If
        // a path was given twice, the first of the two folders takes the label.
        auto named =
            std::find_if(folders.begin(), folders.end(),
                         [&](const reader::GivenFolder& f) { return f.path == directory; });
        if (named == folders.end()) {
            throw reader::UsageError("--label: " + Quoted(directory) +
                                     " is no folder given by --dir or -D");
        }
        chosen[static_cast<size_t>(named - folders.begin())] = text.substr(0, equals);
    }
    std::vector<std::string> paths;
    for (const reader::GivenFolder& folder : folders) paths.push_back(folder.path);
    const std::vector<std::string> labels = reader::UniqueLabels(paths, chosen, WorkingDirectory());
    for (size_t i = 0; i < folders.size(); ++i) folders[i].label = labels[i];
    ReadZones(given.zones, folders);
    return folders;
}

// The names given for every folder, the first layer that names an id
// winning: --module-name (a later one over an earlier), --modules, the
// user's file. A folder's own modules.txt goes in after the first.
struct NameLayers {
    std::vector<reader::NamedModule> given;
    std::vector<std::vector<reader::NamedModule>> below;  // --modules, the user's
    // Indexed like the list of folders that NamesOf was given.
    std::vector<std::vector<reader::NamedModule>> folders;  // each folder's own

    // Lists the layers from strongest to weakest. A null `own` leaves out the folder's layer, for
    // names that hold everywhere; `builtIn` puts the built-in names at the very end, where every
    // other source outranks them.
    std::vector<std::vector<reader::NamedModule>> Of(const std::vector<reader::NamedModule>* own,
                                                     bool builtIn) const {
        std::vector<std::vector<reader::NamedModule>> layers{given};
        if (own != nullptr) layers.push_back(*own);
        layers.insert(layers.end(), below.begin(), below.end());
        if (builtIn) layers.push_back(reader::BuiltInModuleNames());
        return layers;
    }
};

NameLayers NamesOf(const ReadingTexts& texts, const std::vector<reader::GivenFolder>& folders) {
    NameLayers layers;
    // Walked backwards, so that the last option stands first and wins: 5=Net followed by 5=Disk
    // names the module Disk.
    for (auto text = texts.moduleNames.rbegin(); text != texts.moduleNames.rend(); ++text) {
        const reader::ModuleName module = ModuleNameOption(*text);
        layers.given.push_back({module.id, module.name, "--module-name"});
    }
    for (const reader::GivenFolder& folder : folders) {
        const std::string file = reader::NamesFileOfFolder(folder.path, folder.isLogDirectory);
        // Every folder adds an entry, even one without names, since ReadFolders takes
        // layers.folders[i] for folder i.
        layers.folders.push_back(reader::ReadModuleNamesFile(file, false));
    }
    if (!texts.modulesFile.empty()) {
        layers.below.push_back(reader::ReadModuleNamesFile(texts.modulesFile, true));
    }
    const std::string user = reader::UserNamesFile();
    if (!user.empty()) layers.below.push_back(reader::ReadModuleNamesFile(user, false));
    return layers;
}

// Appends the names of `more` that `into` does not hold yet.
void AddNew(std::vector<reader::NamedModule>& into, const std::vector<reader::NamedModule>& more) {
    for (const reader::NamedModule& named : more) {
        // The source counts too, so the same name from two files stays as two entries, and an id
        // may carry different names in different folders. Only exact repeats are dropped, such as
        // the built-in names that come along with each folder.
        const bool held = std::any_of(into.begin(), into.end(), [&](const auto& kept) {
            return kept.id == named.id && kept.name == named.name && kept.source == named.source;
        });
        if (!held) into.push_back(named);
    }
}

// Without --since, search reads today; with -n or -f, and stats, the whole
// log, since its end is what counts.
void ReadRange(const ReadingTexts& texts, int64_t now, bool stats, SearchArguments& s) {
    // Needs s.newest, s.follow and s.utc settled beforehand. A plain -f counts as reading from the
    // end through the default of 10 entries that ReadSearch has set by then.
    const bool fromTheEnd = s.newest.has_value() || stats;
    s.now = now;
    s.defaultRange = texts.since.empty() && texts.until.empty() && !fromTheEnd;
    // A given --since wins over everything else. A search with --until alone still starts today,
    // not at the beginning of the log.
    s.since = !texts.since.empty() ? reader::ReadTime("since", texts.since, now, s.utc)
              : fromTheEnd         ? 0
                                   : reader::ReadTime("since", "today", now, s.utc);
    if (s.follow && !texts.until.empty()) {
        throw reader::QueryError("until", "a search that follows the log has no end");
    }
    // A search that follows gets the largest 32-bit time, 2147483647, as its end, so that entries
    // written after `now` are still within the range.
    s.until =
        s.follow ? std::numeric_limits<int32_t>::max()
                 : reader::ReadTime("until", texts.until.empty() ? "now" : texts.until, now, s.utc);
}

// The levels, noting the bounds that read like syslog's priorities.
void ReadLevels(const std::string& text, SearchArguments& s, std::vector<std::string>& notes) {
    // The numbers go into `s`, and the two bounds come back as typed. SyslogNote needs both forms,
    // since only typed digits can be mistaken for a priority. -p 3..4 brings two notes, one for
    // each end.
    const auto [from, to] = reader::ReadLevelRange(text, s);
    if (auto note = SyslogNote(from, s.level, false)) notes.push_back(*note);
    if (s.highestLevel) {
        if (auto note = SyslogNote(to, *s.highestLevel, true)) notes.push_back(*note);
    }
}

void ReadContext(const ReadingTexts& texts, SearchArguments& s) {
    // The common value goes in first, so that the two narrower options can override their side:
    // context 3 with after 0 gives 3 entries before and none after.
    if (texts.context) s.context.before = s.context.after = *texts.context;
    if (texts.before) s.context.before = *texts.before;
    if (texts.after) s.context.after = *texts.after;
}

// A session searches through the plug-in's Read, whose documents say less.
void CheckSession(const SearchArguments& s) {
    if (s.context.any()) {
        throw reader::UsageError("--session: context is for the reader, without --session");
    }
    // What counts is the folders left once --folder has chosen, so several may be given as long as
    // one remains. A log directory is refused because the plug-in works in a working directory,
    // which Session enters.
    const std::vector<size_t> chosen = reader::ChosenFolders(s, reader::LabelsOf(s.givenFolders));
    if (chosen.size() > 1 || (chosen.size() == 1 && s.givenFolders[chosen[0]].isLogDirectory)) {
        throw reader::UsageError("--session runs in one working directory, given by --dir");
    }
    if (s.follow) throw reader::UsageError("--session: a session cannot follow the log");
    if (s.format == reader::Format::kRaw) {
        throw reader::UsageError("--session: the result documents hold no day-file lines (raw)");
    }
    if (!s.moduleIds.empty() || !s.excludedModuleIds.empty()) {
        throw reader::UsageError("--session: the result documents hold module names, no ids");
    }
}

reader::Format FormatOf(const std::string& text) {
    static const std::map<std::string, reader::Format> kFormats = {
        {"table", reader::Format::kTable},
        {"jsonl", reader::Format::kJsonl},
        {"json", reader::Format::kJsonl},
        {"cat", reader::Format::kCat},
        {"short-iso", reader::Format::kShortIso},
        {"xml", reader::Format::kXml},
        {"raw", reader::Format::kRaw}};
    // The keys are in lower case, and at() throws std::out_of_range for anything else, so the text
    // must have been checked and lowered before, as a Choice validator does.
    return kFormats.at(text);
}

// The store's devices, as the folders of the reading: those --folder names
// when it leaves none out, found by the key, else all of them.
std::vector<reader::GivenFolder> StoreFolders(const std::string& url,
                                              const std::vector<std::string>& chosen) {
    // One !LABEL is enough to ask for all devices, because the exclusion is worked out later
    // against the full list. With no labels at all `named` is true, but the list passed on is
    // empty and so asks for all as well.
    const bool named = std::none_of(chosen.begin(), chosen.end(), [](const std::string& label) {
        return !label.empty() && label[0] == '!';
    });
    store::ClickHouseClient client(StoreOf(url));
    return store::DevicesAsFolders(store::StoreDevices(client, named ? chosen : std::vector<std::string>()));
}

// The names the store's entries carry, of the devices chosen, as names in force.
void AddStoreNames(const SearchArguments& s, std::vector<std::string>& names) {
    store::ClickHouseClient client(StoreOf(s.store));
    // The query carries only the folders and their choice, no module filter, so the names found do
    // not depend on the names being checked.
    reader::ReadingQuery devices;
    devices.givenFolders = s.givenFolders;
    devices.folders = s.folders;
    store::StoreReader reader(client, devices, {});
    for (const auto& device : reader.ModuleNames()) {
        for (const reader::NamedModule& named : device) {
            if (!named.name.empty()) names.push_back(named.name);
        }
    }
}

}  // namespace

// Only std::invalid_argument, the parser's complaint about the address, is reworded as a usage
// error; other exceptions pass through unchanged.
store::StoreAddress StoreOf(const std::string& url) {
    try {
        return store::ParseStoreAddress(url);
    } catch (const std::invalid_argument& error) {
        throw reader::UsageError("--store: " + std::string(error.what()));
    }
}

// ReadSearch hands this to Validate, so that a fault in the query is told in the words of the
// command line. The names agree except for `newest`, which is set by --lines; `until` simply
// becomes --until.
std::string OptionOf(const std::string& parameter) {
    return parameter == "newest" ? "--lines" : "--" + parameter;
}

// `option` only leads the error message, so that ModuleNameOption can share the check under its
// own option's name.
uint32_t ModuleIdOption(const std::string& option, const std::string& text) {
    const std::optional<uint32_t> id = reader::ParseModuleId(text);
    if (!id) {
        throw reader::UsageError(option + ": " + Quoted(text) +
                                 " is no module id (decimal, or hexadecimal with 0x)");
    }
    return *id;
}

// The choices must be in lower case themselves, since the lowered value is compared with them as
// they stand. The validator holds its own copies of the list and the text, because CLI11 calls it
// long after this function has returned.
CLI::Validator Choice(std::vector<std::string> choices) {
    std::string list;
    for (const std::string& choice : choices) list += (list.empty() ? "" : ", ") + choice;
    return CLI::Validator(
        [choices, list](std::string& value) -> std::string {
            std::string lower = value;
            for (char& c : lower) {
                // The cast to unsigned char is needed: tolower is undefined for the negative
                // values a plain char may hold.
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (std::find(choices.begin(), choices.end(), lower) == choices.end()) {
                return Quoted(value) + " is none of " + list;
            }
            // CLI11 passes the value by reference, so the option receives the lowered word:
            // "JSONL" arrives as "jsonl". The empty string returned next means that the value is
            // accepted.
            value = lower;
            return std::string();
        },
        "one of " + list);
}

CLI::Validator Count(size_t low, size_t high) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    return CLI::Validator(
        [low, high, range](std::string& value) -> std::string {
            // Nineteen digits always fit 64 bits.
            const bool digits = reader::AllDigits(value) && value.size() <= 19;
            // Converted only after the digit check, since std::stoull would throw on letters and
            // wrap "-1" round to a huge number.
            const uint64_t number = digits ? std::stoull(value) : 0;
            if (!digits || number < low || number > high) {
                return Quoted(value) + " is no number from " + range;
            }
            return std::string();
        },
        range);
}

// CLI11 keeps references to the members of `texts` and fills them while parsing, so `texts` must
// outlive the parse and must not move.
void AddNamingOptions(CLI::App& command, ReadingTexts& texts) {
    command.add_option("--module-name", texts.moduleNames,
                       "Name a module for the results, ID=NAME; may be repeated. Names also come "
                       "from modules.txt beside each folder, from --modules, then from "
                       "~/.config/logcore/modules (see logcore names)");
    command.add_option("--modules", texts.modulesFile,
                       "A names file of ID NAME lines, below modules.txt beside a folder and "
                       "above ~/.config/logcore/modules");
}

// As in AddNamingOptions, both structures must stay in place until parsing is over. What depends
// on other options is kept as text and read by ReadSearch, when the whole command line is known.
void AddReadingOptions(CLI::App& command, ReadingTexts& texts, SearchArguments& search) {
    // Kept as text because --utc, which decides how it is read, may come later on the line.
    command.add_option("-S,--since", texts.since,
                       std::string("Start, inclusive: ") + reader::kTimeForms +
                           " (default: search today, with -n or -f and stats the whole log)");
    command.add_option("-U,--until", texts.until, "End, inclusive, same forms (default: now)");
    command.add_option("-p,--level", texts.level,
                       "Lowest level shown, or FROM..TO: the log manager's own numbers (see "
                       "below), Verbose, Warning, Error, Critical, or journalctl's info, warning, "
                       "err, crit (debug as the lowest: every level) (default: every level)");
    command.add_option("-u,--module", texts.modules,
                       "Only this module, by a name in force or an id (decimal or 0x-hex); !NAME "
                       "or !ID leaves one out; may be repeated");
    AddNamingOptions(command, texts);
    command.add_option("--folder", texts.folders,
                       "Only the folder of this label (see --label), !LABEL all but it; may be "
                       "repeated");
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
        ->check(Count(1, 1024));
    command.add_flag("-i,--ignore-case", search.ignoreCase,
                     "--grep and --exclude ignore letter case");
    command.add_flag("--utc", search.utc,
                     "Times in UTC rather than local time, those given as well as those shown");
    command.add_flag("--no-color", search.noColor, "No colours");
    command.footer(kLevelTable);
}

// Three sets of names come from the same layers: those for every folder, those of each folder with
// its own file, and those of each folder with the built-in names too. Only the last set feeds the
// lists of names in force and overridden.
FolderNames ReadFolders(const Given& given) {
    FolderNames read;
    read.folders = GivenFolders(given);
    const NameLayers layers = NamesOf(given.reading, read.folders);
    // Without the built-in names, so that only what the user or a file has named is passed on as
    // given.
    read.modules = reader::ModuleNamesOf(reader::NamesInForce(layers.Of(nullptr, false)));
    for (size_t i = 0; i < read.folders.size(); ++i) {
        const std::vector<reader::NamedModule>& own = layers.folders[i];
        read.folders[i].modules = reader::ModuleNamesOf(reader::NamesInForce(layers.Of(&own, false)));
        const auto all = layers.Of(&own, true);
        read.byFolder.push_back(reader::NamesInForce(all));
        AddNew(read.names, read.byFolder.back());
        read.overriddenByFolder.push_back(reader::NamesOverridden(all));
        AddNew(read.overridden, read.overriddenByFolder.back());
    }
    // Stable, so that several names of one id stay in the order of the folders they came from.
    std::stable_sort(read.names.begin(), read.names.end(),
                     [](const auto& a, const auto& b) { return a.id < b.id; });
    return read;
}

// Works on a copy of given.search, so `given` stays as parsed. With `stats`, the format and the
// default count for -f are left alone and the range covers the whole log.
SearchArguments ReadSearch(const Given& given, bool stats) {
    const ReadingTexts& texts = given.reading;
    SearchArguments s = given.search;
    const FolderNames read = ReadFolders(given);
    s.givenFolders = read.folders;
    if (!given.store.empty()) {
        s.store = given.store;
        // The store's devices replace the folders read from disk, while the module names found by
        // ReadFolders stay in use.
        s.givenFolders = StoreFolders(given.store, texts.folders);
    }
    s.folders = texts.folders;
    s.modules = read.modules;
    s.newest = texts.lines;
    if (!stats) {
        s.format = FormatOf(texts.format);
        // Context needs the stream from a start: with -f, today's.
        const bool context = texts.after || texts.before || texts.context;
        // Must come before ReadRange, which takes a set `newest` as a reason to start at time 0
        // instead of today.
        if (s.follow && !s.newest && texts.since.empty() && !context) s.newest = 10;
    }
    ReadRange(texts, given.now, stats, s);
    std::vector<std::string> notes;
    if (!texts.level.empty()) ReadLevels(texts.level, s, notes);
    for (const std::string& module : texts.modules) {
        reader::ReadModule(module, s);
        if (auto note = DecimalIdNote(module)) notes.push_back(*note);
    }
    for (const reader::NamedModule& named : read.names) s.namesInForce.push_back(named.name);
    // The store is asked for its names only if a module was chosen or left out by name; ids need
    // no such check, so the query is spared.
    if (!s.store.empty() && (!s.moduleNames.empty() || !s.excludedModuleNames.empty())) {
        AddStoreNames(s, s.namesInForce);
    }
    // Runs after every source has added its names, or a name known only to the store would be
    // refused.
    reader::CheckModuleNames(s, s.namesInForce);
    if (s.follow && s.reverse)
        throw reader::UsageError("--follow and --reverse do not go together");
    ReadContext(texts, s);
    // Comes before CheckSession, which would otherwise judge the store's devices as if they were
    // directories.
    if (s.session && !s.store.empty()) {
        throw reader::UsageError("--session reads a working directory, not the store");
    }
    if (s.session) CheckSession(s);
    reader::Validate(s, reader::LabelsOf(s.givenFolders), &OptionOf);
    // Printed last, so that a command refused by one of the checks above shows its error alone.
    for (const std::string& note : notes) std::fprintf(stderr, "logcore: note: %s\n", note.c_str());
    return s;
}

}  // namespace logpi::logcore
