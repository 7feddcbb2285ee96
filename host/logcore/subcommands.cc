/*
 * Binds command-line options to the fields of one shared Given, then checks what was parsed and
 * starts the work of the chosen subcommand. An options function hands CLI11 references into Given,
 * so that object must stay alive and in place until parsing is over; the matching run function
 * reads the same fields afterwards. Counts and fixed choices are refused while parsing, whereas
 * times, levels and sizes stay texts until the run function converts them or passes them on.
 * Subcommands() joins the pairs into a table, through which the functions kept local here are
 * reached.
 */
#include "host/logcore/subcommands.h"

#include <malloc.h>

#include <cstdint>
#include <ctime>

#include "host/logcore/reading_options.h"
#include "host/reader/command_error.h"
#include "host/reader/number_parse.h"
#include "host/reader/reading_query.h"
#include "host/reader/time_text.h"
#include "host/store/fleet_status.h"
#include "host/store/fleet_status_report.h"
#include "host/store/password_file.h"
#include "host/viewer/viewer_setup.h"

namespace logpi::logcore {
namespace {

using reader::Quoted;

// 24855 * 86400 is 2147472000, just under the signed 32-bit limit of 2147483647; one day more
// gives 2147558400 and would overflow.
constexpr int32_t kMaximumAgeDays = 24855;  // days of 86400 s that fit a 32-bit count
// Entries counted by a person: far beyond any folder, and within 32 bits.
constexpr size_t kMaximumCount = 1000000000;
// 2^53 bytes is the 8P named in the --min-free message. Past it a double can't hold every whole
// number: 2^53 + 1 would round to 2^53.
constexpr uint64_t kMaximumFreeBytes = uint64_t{1} << 53;  // exact as the plug-in's double


// The notes of a large day are made in parts on the pool's threads and
// joined: with glibc's sliding threshold the parts' room stays in the
// threads' heaps while the joined notes grow, and the day is held twice.
// Large blocks mapped apart go back as they are freed. (The viewer keeps
// what it reads, and gains nothing by it.)
void MapLargeBlocksApart() { mallopt(M_MMAP_THRESHOLD, 256 * 1024); }

// Module, level and time are kept as texts beside the arguments, because RunWriteCommand has to
// convert them. The flag and the messages need no conversion and go straight into
// given.write.arguments.
void WriteOptions(CLI::App& write, Given& given) {
    write.add_option("--module", given.write.module,
                     "Sender's module id, decimal or 0x-hex (default 0x70000, logcore)");
    write.add_option("--level", given.write.level,
                     "Level: a number or Verbose, Warning, Error, Critical "
                     "(default: the plug-in's DefaultLevel)");
    write.add_option("--time", given.write.time, "The messages' time (default: now)");
    write.add_flag("--xml", given.write.arguments.xml,
                   "Send log_msg documents rather than plain text");
    // A name without dashes makes this a positional argument, so whatever is left on the command
    // line after the options is taken as messages. It isn't required: with none, the messages come
    // from standard input.
    write.add_option("TEXT", given.write.arguments.texts, "Messages");
}

// Converts only the texts that were given, so an option left out keeps the default already in
// WriteArguments. An empty text counts as left out. The conversions come before RunWrite, so a bad
// module, level or time throws before anything is logged.
int RunWriteCommand(Given& given) {
    WriteArguments& arguments = given.write.arguments;
    if (!given.write.module.empty()) {
        arguments.module = ModuleIdOption("--module", given.write.module);
    }
    if (!given.write.level.empty()) arguments.level = reader::ReadLevel(given.write.level);
    if (!given.write.time.empty()) {
        // given.now is the one reference for relative times: "-2h" means 7200 seconds before it,
        // however long parsing took.
        arguments.time = reader::ReadTime("time", given.write.time, given.now);
    }
    RunWrite(given.setup, arguments);
    return 0;
}

// Fills two places: counts and texts that ReadSearch still has to work on go to given.reading,
// plain flags directly to given.search. StatsOptions shares both through AddReadingOptions, so a
// change to that function shows up in both commands.
void SearchOptions(CLI::App& search, Given& given) {
    ReadingTexts& texts = given.reading;
    SearchArguments& s = given.search;
    AddReadingOptions(search, texts, s);
    // The count lands in an optional, so "-n 0" stays distinct from no -n at all; the default of
    // 10 under --follow depends on that difference.
    search
        .add_option("-n,--lines", texts.lines,
                    "The last N entries (default with --follow: 10); with -r the newest N")
        ->check(Count(0, kMaximumCount));
    search.add_flag("-r,--reverse", s.reverse, "Newest first");
    search.add_option("-A,--after-context", texts.after,
                      "N entries after each match, whatever the filters say, as grep; "
                      "groups apart are parted by --")
        ->check(Count(0, kMaximumCount));
    search.add_option("-B,--before-context", texts.before, "N entries before each match")
        ->check(Count(0, kMaximumCount));
    // Kept apart from -A and -B rather than written into them: "-C 3 -A 0" leaves context at 3,
    // after at 0 and before empty. Whoever combines them can thus still tell a given 0 from an
    // option left out, whatever the order on the command line.
    search.add_option("-C,--context", texts.context, "N entries before and after each match")
        ->check(Count(0, kMaximumCount));
    search.add_flag("-f,--follow", s.follow,
                    "Go on printing entries as they are appended, until Ctrl-C");
    // Writes to texts.format, while stats has its own -o bound to texts.statsFormat. Two fields
    // are needed because the defaults differ, "table" here and "chart" there, and both are set
    // before it is known which command runs.
    search
        .add_option("-o,--format", texts.format,
                    "table, jsonl or json (one object a line, with its cursor; a text that is "
                    "no valid UTF-8 also as its bytes in base64, text_bytes), json-pretty (one "
                    "indented object per entry), cat (the texts), short-iso, xml (result "
                    "documents) or raw (the day-file lines)")
        ->transform(
            Choice({"table", "jsonl", "json", "json-pretty", "cat", "short-iso", "xml", "raw"}));
    search.add_option("--output-fields", texts.outputFields,
                      "FIELD,...: only these fields of each object, in this order (json, jsonl, "
                      "json-pretty)");
    search.add_flag("--show-cursor", s.showCursor,
                    "After the entries, the last one's cursor: -- cursor: CURSOR");
    search.add_option("--after-cursor", texts.afterCursor,
                      "Only the entries after the one of this cursor, in the order shown (as "
                      "--show-cursor and the cursor field of json print it)");
    search.add_option("--cursor-file", texts.cursorFile,
                      "Start after the cursor this file holds, when it exists; write the last "
                      "entry's cursor to it at the end: each run shows what is new since the last");
    search.add_flag("--no-pager", s.noPager,
                    "Do not page the table on a terminal (pager: LOGCORE_PAGER, PAGER, "
                    "else less -FRSX)");
    search.add_flag("--session", s.session,
                    "Search through a session of the plug-in and its Read, in the working "
                    "directory, as a core does (this writes to the log)");
}

// ReadSearch turns the texts into arguments first, so a faulty option throws before any reading
// starts. Its second argument is false for search and true for stats. given.setup goes along
// because --session works through a Session, which is built from it.
int RunSearchCommand(Given& given) {
    const SearchArguments arguments = ReadSearch(given, false);
    // Has to come before the reading: mallopt governs allocations made after it, for the whole
    // process. Setting the threshold by hand also stops glibc from raising it as large blocks are
    // freed, which would bring the sliding behaviour back.
    MapLargeBlocksApart();
    RunSearch(given.setup, arguments);
    return 0;
}

void StatsOptions(CLI::App& stats, Given& given) {
    AddReadingOptions(stats, given.reading, given.search);
    // The words offered here are compared literally in RunStatsCommand, so a new or renamed choice
    // has to be changed in both places.
    stats.add_option("--by", given.reading.by, "day, hour, or folder (the entries of each device)")
        ->transform(Choice({"day", "hour", "folder"}));
    stats.add_option("-o,--format", given.reading.statsFormat, "chart or jsonl")
        ->transform(Choice({"chart", "jsonl"}));
    stats.add_option("--top", given.stats.top, "Modules listed in the chart (default 5)")
        ->check(Count(0, kMaximumCount));
}

// Reads the same options as search, then turns the two stats choices from words into the flags
// RunStats takes. The flags are set on given.stats itself, next to the --top count that the parser
// already put there.
int RunStatsCommand(Given& given) {
    const SearchArguments arguments = ReadSearch(given, true);
    // "day" has no flag of its own: it is what remains when byHour and byFolder are both false.
    // Since one text is compared, the two can't both be true. In the same way, "chart" is jsonl
    // being false.
    given.stats.byHour = given.reading.by == "hour";
    given.stats.byFolder = given.reading.by == "folder";
    given.stats.jsonl = given.reading.statsFormat == "jsonl";
    MapLargeBlocksApart();
    RunStats(arguments, given.stats);
    return 0;
}

// Both limits are taken as texts with no check while parsing; RunConfigCommand parses them and
// words the refusal with the range allowed.
void ConfigOptions(CLI::App& config, Given& given) {
    config.add_option("--max-age", given.config.maxAge, "Days a day file is kept");
    config.add_option("--min-free", given.config.minFree,
                      "Free bytes to keep on the disk; suffixes K, M, G, T (binary multiples)");
}

// Sets only the limits that were given. With neither option the arguments stay as constructed, and
// the command just prints the configuration. Both values are checked before RunConfig, so a bad
// --min-free also keeps a good --max-age from being applied.
int RunConfigCommand(Given& given) {
    ConfigArguments arguments;
    const std::string& maxAge = given.config.maxAge;
    if (!maxAge.empty()) {
        // The parser for module ids serves here as a parser of unsigned numbers, but it takes
        // hexadecimal too.
        const std::optional<uint32_t> days = reader::ParseModuleId(maxAge);
        // rfind at position 0 is a prefix test; without it "0x10" would pass as 16 days. 0 and
        // 24855 are accepted, 24856 is refused.
        if (maxAge.rfind("0x", 0) == 0 || !days || *days > kMaximumAgeDays) {
            throw reader::UsageError("--max-age: " + Quoted(maxAge) +
                                     " is no number of days (0 to " +
                                     std::to_string(kMaximumAgeDays) + ")");
        }
        // The cast can't lose anything, as the value is at most 24855 by now.
        arguments.maximumLogAge = static_cast<int32_t>(*days);
    }
    const std::string& minFree = given.config.minFree;
    if (!minFree.empty()) {
        // Suffixes are binary multiples: "2G" becomes 2 * 2^30 = 2147483648, far below the limit.
        // An unreadable text and a count that is too large end in the same message.
        const std::optional<uint64_t> bytes = reader::ParseByteCount(minFree);
        if (!bytes || *bytes > kMaximumFreeBytes) {
            throw reader::UsageError("--min-free: " + Quoted(minFree) +
                                     " is no byte count (e.g. 104857600, 500M, 2G; at most 8P)");
        }
        arguments.minimumFreeBytes = *bytes;
    }
    RunConfig(given.setup, arguments);
    return 0;
}

void ServeOptions(CLI::App& serve, Given& given) {
    serve.add_option("--listen", given.serve.listen,
                     "HOST:PORT to answer on (default 127.0.0.1:8080, this machine only; port 0 "
                     "picks a free one)");
    AddNamingOptions(serve, given.reading);
    serve.add_option("--folder", given.reading.folders,
                     "Only the folder of this label (see --label), !LABEL all but it; may be "
                     "repeated");
    serve.add_option("--cache-size", given.serve.cacheSize,
                     "Memory for the entries of recently read dates (default 64M); suffixes K, "
                     "M, G");
    // The shift by 20 bits turns the constant's bytes into the M shown in the help, 536870912
    // giving 512 for instance, so the text follows the constant when that changes.
    serve.add_option("--memory", given.serve.memory,
                     "Memory all requests together may hold, the cache included (default " +
                         std::to_string(viewer::kDefaultMemoryBytes >> 20) +
                         "M); past it a request is refused with a 503; suffixes K, M, G");
    serve.add_option("--token-file", given.serve.tokenFile,
                     "The token every request must carry, read from this file, on loopback "
                     "too; 22 or more characters, or 32 hexadecimal digits (default: beyond "
                     "loopback a fresh one, printed in the address)");
    serve.add_option("--tls-cert", given.serve.tlsCertificate,
                     "Answer over HTTPS with this certificate chain (PEM); with --tls-key");
    serve.add_option("--tls-key", given.serve.tlsKey, "The certificate's private key (PEM)");
}

// The folders to serve and their names; the page's own filters come with
// each request.
int RunServeCommand(Given& given) {
    // Starts from fresh SearchArguments and copies in just the folders, the --folder choices and
    // the names. Time, level and text filters keep their defaults.
    const FolderNames read = ReadFolders(given);
    SearchArguments folders;
    folders.givenFolders = read.folders;
    folders.folders = given.reading.folders;
    folders.modules = read.modules;
    for (const reader::NamedModule& named : read.names) folders.namesInForce.push_back(named.name);
    given.serve.store = given.store;
    // Emptying both lists must come before Validate, because the labels passed to it are made from
    // givenFolders.
    if (!given.serve.store.empty()) {
        // Which devices there are, the store says at each request.
        folders.givenFolders.clear();
        folders.folders.clear();
    }
    // The last check before the server starts: a fault throws here, and RunServe isn't reached.
    reader::Validate(folders, reader::LabelsOf(folders.givenFolders), &OptionOf);
    RunServe(folders, given.serve);
    return 0;
}

void NamesOptions(CLI::App& names, Given& given) {
    AddNamingOptions(names, given.reading);
    names.footer(
        "A names file holds lines of ID NAME (the id decimal or 0x-hex); blank lines and lines "
        "that start with # are skipped. The first source that names an id wins: --module-name, "
        "modules.txt beside each folder (in a working directory, or in the folder that holds a "
        "log directory given by -D), --modules FILE, ~/.config/logcore/modules, then logcore's "
        "and the plug-in's own names. A folder's modules.txt names the entries of that folder "
        "only; with several folders, each is listed apart.");
}

// Prints in one of three ways: the store's names, one plain table for a single folder, or a headed
// table per folder. ReadFolders runs first in all three, since the names and the overridden ones
// it gathers are needed with a store as well.
int RunNamesCommand(Given& given) {
    const FolderNames read = ReadFolders(given);
    if (!given.store.empty()) {
        RunStoreNames(given.store, read.names, read.overridden);
        return 0;
    }
    if (read.folders.size() == 1) {
        RunNames(read.names, read.overridden);
        return 0;
    }
    // Each folder's own file names its entries only: one table each.
    for (size_t i = 0; i < read.folders.size(); ++i) {
        // The blank line goes before each heading but the first, so the output neither starts nor
        // ends with one from here. byFolder and overriddenByFolder are read with the index of
        // folders and must therefore be as long and in the same order.
        std::printf("%s%s:\n", i == 0 ? "" : "\n", read.folders[i].label.c_str());
        RunNames(read.byFolder[i], read.overriddenByFolder[i]);
    }
    return 0;
}

void DemoOptions(CLI::App& demo, Given& given) {
    demo.add_flag("--no-color", given.demo.noColor, "No colours in the table");
    demo.add_flag("--serve", given.demo.serve,
                  "Then show the folder in the viewer, as logcore serve does");
    // Stored in given.demo, apart from the --listen of serve, so the two commands don't touch each
    // other's address.
    demo.add_option("--listen", given.demo.listen,
                    "With --serve: HOST:PORT to answer on (default 127.0.0.1:8080)");
}

int RunDemoCommand(Given& given) {
    RunDemo(given.setup, given.demo, given.now);
    return 0;
}

// Its store goes to given.fleet.store, not to the given.store that serve and names read. Devices
// and days, on the other hand, reuse the folders, since and until of given.reading.
void FleetOptions(CLI::App& fleet, Given& given) {
    auto& f = given.fleet;
    // Required and limited to one word, so RunFleetCommand needs no look at the action: once
    // parsing succeeded it can only be "status".
    fleet.add_option("ACTION", f.action, "status: whether the store holds each device's days whole")
        ->required()
        ->check(CLI::IsMember({"status"}));
    fleet.add_option("--store", f.store, "The store, http://HOST[:PORT][/DATABASE]")->required();
    fleet.add_option("--database", f.database, "The store's database (default: logpi)");
    fleet.add_option("--user", f.user, "The store's user");
    fleet.add_option("--password-file", f.passwordFile, "A file holding the user's password");
    fleet.add_option("--folder", given.reading.folders,
                     "Only these devices (default: every device the store heard)");
    fleet.add_option("-S,--since", given.reading.since,
                     "The first day, a time of it in search's forms (default: 6 days ago)");
    fleet.add_option("-U,--until", given.reading.until, "The last day, the same (default: today)");
    fleet.add_option("-o,--format", f.format, "text or json")
        ->transform(Choice({"text", "json"}));
}

// The local date of `time`, as the devices name their days.
std::string LocalDay(int64_t time) { return reader::ClockText(time, "%Y-%m-%d", false); }

// Checks the address, the user and the days before it builds the client, so a usage fault is
// reported without asking the store. The exit status tells whether the report was written, not
// whether the days are whole: missing days still give 0.
int RunFleetCommand(Given& given) {
    auto& f = given.fleet;
    store::StoreAddress address;
    // The parser's invalid_argument doesn't say which option was at fault, and run functions are
    // to throw a CommandError or QueryError; hence the rethrow with "--store" in front.
    try {
        address = store::ParseStoreAddress(f.store, f.database);
    } catch (const std::invalid_argument& error) {
        throw reader::UsageError("--store: " + std::string(error.what()));
    }
    // Comes before the file is read, so the missing user is reported even when the password file
    // can't be opened.
    if (!f.passwordFile.empty() && f.user.empty()) {
        throw reader::UsageError("--password-file needs --user");
    }
    const std::string password =
        f.passwordFile.empty() ? "" : store::ReadPasswordFile(f.passwordFile);
    store::FleetStatusQuery query;
    query.devices = given.reading.folders;
    // Six days back plus today makes seven days: on the 10th the default range runs from the 4th
    // to the 10th, both included. A time given with -S is cut down to its local date, so its hour
    // plays no part.
    query.firstDay = LocalDay(given.reading.since.empty()
                                  ? given.now - 6 * 86400
                                  : reader::ReadTime("since", given.reading.since, given.now));
    query.lastDay = LocalDay(given.reading.until.empty()
                                 ? given.now
                                 : reader::ReadTime("until", given.reading.until, given.now));
    // Comparing texts is enough because the year comes first and the fields have fixed widths:
    // "09-30" sorts before "10-01" within a year. Equal days pass, even if -U names an earlier
    // hour than -S.
    if (query.lastDay < query.firstDay) throw reader::UsageError("-U lies before -S");
    store::ClickHouseClient client(address, f.user, password);
    const std::vector<store::DeviceStatus> statuses = store::ReadFleetStatus(client, query);
    const std::string text = f.format == "json" ? store::FleetStatusJson(statuses)
                                                : store::FleetStatusText(statuses);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output to stdout may sit in the buffer until this flush, so a full disk can show up only
    // here; it becomes exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

void IngestOptions(CLI::App& ingest, Given& given) {
    auto& i = given.ingest;
    ingest.add_option("--to", i.to, "The store: ClickHouse's HTTP interface, http://HOST[:PORT][/DB]")
        ->required();
    ingest.add_option("--database", i.database, "The store's database (default: the address's, or logpi)");
    ingest.add_option("--user", i.user, "The store's user (default: the server's default user)");
    ingest.add_option("--password-file", i.passwordFile,
                      "A file whose first line is the user's password");
    ingest.add_option("--batch-rows", i.batchRows,
                      "Store a transaction's rows once it holds this many (default 50000)")
        ->check(Count(1, 10000000));
    // The upper bound is one day, 86400 * 1000 milliseconds. 0 is allowed here, while a batch
    // needs at least one row.
    ingest.add_option("--batch-ms", i.batchMilliseconds,
                      "Or once its oldest row waited this long, in milliseconds (default 2000)")
        ->check(Count(0, 86400000));
    ingest.add_option("--journal", i.journal,
                      "Keep what was taken and not yet stored in this file (or FILE.1 ... "
                      "while another ingest holds it), for the next ingest should this one die "
                      "(default: nowhere)");
    ingest.add_option("--cluster", i.cluster,
                      "With --create or --prune-older-than: the store is this cluster of "
                      "servers (contrib/clickhouse/logpi-store-cluster.sql), reached through --to");
    ingest.add_flag("--create", i.create,
                    "Make the store's database and tables where they are missing, then exit");
    ingest.add_option("--prune-older-than", i.pruneDays,
                      "Drop the months whose every day is older than DAYS, say which, then exit");
}

// The options were bound directly into given.ingest, so nothing is left to convert here; the
// result of RunIngest is the exit status.
int RunIngestCommand(Given& given) { return store::RunIngest(given.ingest, given.now); }

#ifdef LOGPI_FORWARD
void ForwardOptions(CLI::App& forward, Given& given) {
    auto& f = given.forward;
    // The pointer is kept so that -D can exclude this option: giving both is refused while
    // parsing, and RunForwardCommand relies on that when it picks one.
    CLI::Option* dir = forward.add_option("--dir", f.directory, "The plug-in's working directory");
    forward.add_option("-D,--directory", f.logDirectory, "The log directory itself")->excludes(dir);
    // Not marked required, as --status does without a collector, whereas --state is needed either
    // way.
    forward.add_option("--to", f.command.to, "The collector, relp://HOST:PORT (not with --status)");
    forward.add_option("--state", f.command.state, "The cursor file: where forwarding stands")
        ->required();
    forward.add_option("--device", f.command.device,
                       "The name the collector files the entries under (default: the host name)");
    forward.add_flag("--tls", f.command.tls, "Connect with TLS; needs --ca, --cert and --key");
    forward.add_option("--ca", f.command.ca, "The CA certificate that signed the collector's, PEM");
    forward.add_option("--cert", f.command.cert, "This device's certificate, PEM");
    forward.add_option("--key", f.command.key, "This device's private key, PEM");
    forward.add_option("--peer", f.command.peer,
                       "The name on the collector's certificate (default: HOST)");
    forward.add_option("-S,--since", f.since,
                       "Without a cursor, start with the entries of this time (default: the "
                       "oldest)");
    forward
        .add_option("--window", f.command.window,
                    "Messages in flight before an acknowledgement, 1 to 65536")
        ->check(Count(1, 65536));
    forward
        .add_option("--manifest-every", f.command.manifestEvery,
                    "Seconds between the manifests of a day file that grows, 1 to 86400 "
                    "(default 300)")
        ->check(Count(1, 86400));
    // type_name changes only the placeholder in the help. The value stays one text here, day and
    // byte range together.
    forward.add_option("--resend", f.command.resend,
                       "Send the entries of day DAY (YYYYMMDD) again, of the lines in bytes "
                       "FROM to TO when given, then exit; the cursor stays")
        ->type_name("DAY[:FROM-TO]");
    forward.add_flag("--status", f.command.status,
                     "Print where forwarding stands by --state, per day file of the folder, "
                     "and send nothing");
    forward.add_option("-o,--format", f.command.format, "With --status: text or json")
        ->transform(Choice({"text", "json"}));
}

// Completes the ReadingQuery inside f.command through a reference, so what is set here reaches
// CheckAndForward along with the options parsed straight into the command.
int RunForwardCommand(Given& given) {
    auto& f = given.forward;
    reader::ReadingQuery& reading = f.command.reading;
    if (!f.logDirectory.empty()) {
        // The flag tells the two kinds of folder apart: true for the log directory itself, false
        // for the working directory that holds it. The label is empty, since there is just one
        // folder. With neither option givenFolders is left as it was.
        reading.givenFolders = {{f.logDirectory, true, ""}};
    } else if (!f.directory.empty()) {
        reading.givenFolders = {{f.directory, false, ""}};
    }
    // Without -S the field is left alone, and forwarding that has no cursor starts with the oldest
    // entry.
    if (!f.since.empty()) reading.since = reader::ReadTime("since", f.since, given.now);
    reader::Validate(reading, {}, &OptionOf);
    return forward::CheckAndForward(f.command);
}
#endif

}  // namespace

// The table is built at the first call and lives until the program ends, so references to its rows
// stay valid. A row is filled by position, with the voice last: rows that leave it out speak as
// "logcore". Moving a row changes the order in the help.
const std::vector<Subcommand>& Subcommands() {
    static const std::vector<Subcommand> kSubcommands = {
        {"write", "Log one message per TEXT, or per line of standard input when there is none",
         FolderUse::kWorkingDirectory, WriteOptions, RunWriteCommand},
        {"search",
         "Read the log, oldest first (default: today so far, every level), without changing "
         "anything",
         FolderUse::kFolders, SearchOptions, RunSearchCommand},
        {"stats",
         "Count the entries per day or hour and level, and the busiest modules (default: the "
         "whole log)",
         FolderUse::kFolders, StatsOptions, RunStatsCommand},
        {"config",
         "Change the retention limits, then print the configuration (without options: print it)",
         FolderUse::kWorkingDirectory, ConfigOptions, RunConfigCommand},
        {"serve",
         "Show the log in a web browser: a timeline, the entries with filters, new ones live; "
         "read-only",
         FolderUse::kFolders, ServeOptions, RunServeCommand},
        {"names", "Print the module names in force for the folders, and where each comes from",
         FolderUse::kFolders, NamesOptions, RunNamesCommand},
        {"fleet",
         "Whether the store holds each device's days whole, by the manifests the devices send",
         FolderUse::kOwn, FleetOptions, RunFleetCommand},
#ifdef LOGPI_FORWARD
        // As a service it signs all it says, at work too, as logcore forward.
        {"forward",
         "Send the log to an rsyslog collector over RELP, from a cursor that survives restarts; "
         "read-only",
         FolderUse::kOwn, ForwardOptions, RunForwardCommand, "logcore forward"},
#endif
        // As rsyslog's omprog program it signs what it says on standard error itself.
        {"ingest",
         "Store what rsyslog's omprog hands it on standard input in ClickHouse, each entry once, "
         "confirmed once stored",
         FolderUse::kOwn, IngestOptions, RunIngestCommand, "logcore ingest"},
        {"demo", "Show the plug-in at work in a fresh folder under $TMPDIR or /tmp",
         FolderUse::kWorkingDirectory, DemoOptions, RunDemoCommand},
    };
    return kSubcommands;
}

}  // namespace logpi::logcore
