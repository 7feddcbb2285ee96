/*
 * Carries out logcore's commands on arguments that are already parsed. A search or count over
 * folders resolves them to log directories, opens a LogReader on these and lets the entries flow
 * through a filter into a sink, where context and cursors are applied before the printer, or into
 * Stats. The store variants do the same with a StoreReader, while write, config and a session
 * search work through a Session of the plug-in. Reading problems are printed as they occur and
 * become a failure only at the very end, so that what could be read is still shown.
 */
#include "host/logcore/commands.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/reader/color.h"
#include "host/reader/configuration_text.h"
#include "host/reader/context_window.h"
#include "host/reader/day_file_name.h"
#include "host/reader/empty_range_hint.h"
#include "host/reader/entry_printer.h"
#include "host/reader/level_label.h"
#include "host/reader/entry_filter.h"
#include "host/reader/number_parse.h"
#include "host/reader/output_stream.h"
#include "host/reader/progress_counter.h"
#include "host/logcore/pager.h"
#include "host/viewer/viewer_server.h"
#include "host/reader/log_reader.h"
#include "host/reader/read_only_env.h"
#include "host/reader/reading.h"
#include "host/reader/stats.h"
#include "host/reader/time_text.h"
#include "host/store/store_address.h"
#include "host/store/store_reader.h"
#include "host/logcore/reading_options.h"
#include "host/store/store_reader.h"
#include "logpi/logpi.h"
#include "search/log_directory.h"

namespace logpi::logcore {
namespace {

// Makes one line of a text: a CR LF pair, a lone CR and a lone LF each become one space, so
// "a\r\nb\nc" gives "a b c". The CR of a pair is dropped and its LF then makes the space; two line
// feeds in a row give two spaces.
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    }
    return line;
}

std::string LocalDate(int64_t time) { return reader::ClockText(time, "%Y-%m-%d", false); }

// A session that has received no configuration gives an empty list, so callers need not test for
// one.
std::vector<reader::LevelDefinition> LevelsOf(const Session& session) {
    return session.configuration() ? session.configuration()->levels
                                   : std::vector<reader::LevelDefinition>();
}

// The folders given that the query's labels choose; the current directory
// when none is given.
std::vector<reader::GivenFolder> FoldersOf(const SearchArguments& arguments) {
    // The current directory is entered as a working directory, not as a log directory, so
    // LogDirectories still looks up where its logs lie. The query's labels are not consulted in
    // this case.
    if (arguments.givenFolders.empty()) return {reader::GivenFolder{".", false, "."}};
    std::vector<reader::GivenFolder> chosen;
    // The labels are made from the whole list of folders, so the places that ChosenFolders returns
    // index givenFolders directly.
    const std::vector<std::string> labels = reader::LabelsOf(arguments.givenFolders);
    for (size_t place : reader::ChosenFolders(arguments, labels)) {
        chosen.push_back(arguments.givenFolders[place]);
    }
    return chosen;
}

// Where each folder keeps its day files, found without writing.
std::vector<reader::FolderSpec> LogDirectories(const std::vector<reader::GivenFolder>& folders) {
    reader::ReadOnlyEnv env;
    std::vector<reader::FolderSpec> specs;
    // Each zone is read once, here, before any thread converts times.
    std::map<std::string, std::shared_ptr<const reader::ZoneClock>> zones;
    for (const reader::GivenFolder& folder : folders) {
        std::string directory = folder.path;
        // A working directory has to be asked where it keeps its logs; a log directory is taken as
        // it stands. The slash is added to the latter because file names are joined straight onto
        // the directory.
        if (!folder.isLogDirectory) {
            directory = LogDirectoryOf(env, folder.path);
        } else if (directory.empty() || directory.back() != '/') {
            directory += '/';
        }
        std::shared_ptr<const reader::ZoneClock> zone;
        if (!folder.zone.empty()) {
            // A reference into the map: the first folder of a zone finds a null pointer and fills
            // it, and later folders with the same zone share that clock. A folder without a zone
            // keeps a null one.
            auto& loaded = zones[folder.zone];
            if (loaded == nullptr) {
                try {
                    loaded = reader::ZoneClock::Load(folder.zone);
                } catch (const reader::CommandError& error) {
                    // Thrown anew as a usage error because the fault lies in what was given for
                    // one folder, which the message can name only here.
                    throw reader::UsageError("the zone of " + folder.label + ": " + error.what());
                }
            }
            zone = loaded;
        }
        specs.push_back({folder.label, directory, folder.modules, zone});
    }
    return specs;
}

// A working directory that holds day files itself was likely meant as one.
void HintAtLogDirectories(const std::vector<reader::GivenFolder>& folders) {
    reader::ReadOnlyEnv env;
    for (const reader::GivenFolder& folder : folders) {
        if (folder.isLogDirectory) continue;
        std::vector<std::string> names;
        // From time 0 to the largest signed 32-bit value, at level 0, so that the range and level
        // of the query at hand do not hide a day file. A folder that cannot be listed is passed
        // over silently, since this is only a hint.
        if (reader::ListDayFiles(env, folder.path + "/", SearchFilter{0, 2147483647, 0}, &names,
                                 nullptr) &&
            !names.empty()) {
            std::fprintf(stderr, "logcore: note: %s holds day files itself; read it with -D %s\n",
                         folder.path.c_str(), folder.path.c_str());
        }
    }
}

reader::Presentation PresentationOf(const SearchArguments& arguments,
                            const std::vector<std::string>& labels, bool color,
                            const std::vector<reader::LevelDefinition>& levels) {
    reader::Presentation how;
    how.levels = levels;
    how.folderLabels = labels;
    // The names come from every source that may label an entry, and the folders' own names are
    // taken from all folders given, also those the labels left out. Names found twice stay in the
    // list twice.
    how.moduleNames = KnownModuleNames(arguments.modules);
    for (const reader::GivenFolder& folder : arguments.givenFolders) {
        for (const reader::ModuleName& module : folder.modules) how.moduleNames.push_back(module.name);
    }
    how.color = color;
    how.utc = arguments.utc;
    return how;
}

// The width of the terminal on standard output, else a positive COLUMNS, else 80. A terminal that
// reports 0 columns falls through to COLUMNS, and a COLUMNS of "abc" is read as 0 by strtol and so
// ends at 80.
size_t TerminalColumns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const long value = std::strtol(columns, nullptr, 10);
        if (value > 0) return static_cast<size_t>(value);
    }
    return 80;
}

// What went into the output's "no entries".
void HintAtEmptyRange(const SearchArguments& arguments, const std::vector<reader::FolderSpec>& folders,
                      bool filtered) {
    reader::ReadOnlyEnv env;
    reader::EmptyReading reading;
    reading.since = arguments.since;
    reading.until = arguments.until;
    reading.now = arguments.now;
    reading.utc = arguments.utc;
    reading.defaultRange = arguments.defaultRange;
    reading.filtered = filtered;
    // The hint speaks in the query's parameter names; the lambda turns a parameter x into the
    // option --x as the command line spells it.
    const std::string hint = reader::EmptyRangeHint(
        env, reading, folders, [](const std::string& parameter) { return "--" + parameter; });
    std::fflush(stdout);
    std::fprintf(stderr, "logcore: %s\n", hint.c_str());
}

// The filters apart from what the walk applies itself: the module, the text,
// the top of a level range.
std::unique_ptr<reader::EntryFilter> FilterOf(const SearchArguments& arguments) {
    return std::make_unique<reader::EntryFilter>(arguments);
}

// Tells the hint for an empty result whether a filter may be the cause and not just the range.
// Level 0 stands for no level filter; the time range itself and -n do not count as filters here.
bool AnyFilter(const SearchArguments& arguments) {
    return arguments.level != 0 || arguments.highestLevel || !arguments.excludes.empty() ||
           !arguments.moduleNames.empty() || !arguments.moduleIds.empty() ||
           !arguments.excludedModuleNames.empty() || !arguments.excludedModuleIds.empty() ||
           !arguments.grep.empty();
}

// A problem of the reading as it happens, after what was printed before it.
void PrintProblem(const reader::Problem& problem) {
    std::fflush(stdout);
    std::fprintf(stderr, "logcore: %s\n", problem.message.c_str());
}

// Called last by the commands that read folders: whatever could be read is printed by then, and
// the exception only makes the exit status tell that the output has holes.
void FailIfSkipped(const reader::Problems& problems) {
    if (problems.any())
        throw reader::Failure("not everything could be read; what was skipped is named above");
}

// Past four threads, more bought nothing measurable here, and each day
// noted ahead is held until its turn.
size_t JobsOf(const SearchArguments& arguments) {
    // A count of 0 means none was asked for. Then 16 processors give 4 threads and 2 give 2, while
    // an explicit 12 is taken as it is.
    return arguments.jobs != 0 ? arguments.jobs : std::min<size_t>(reader::AvailableProcessors(), 4);
}

void RunSessionSearch(const SessionSetup& setup, const SearchArguments& arguments) {
    const std::unique_ptr<reader::EntryFilter> filtering = FilterOf(arguments);
    const reader::EntryFilter& filter = *filtering;
    const bool filtered = !arguments.moduleNames.empty() || !arguments.grep.empty() ||
                          !arguments.excludedModuleNames.empty() ||
                          !arguments.excludes.empty() || arguments.highestLevel;
    // XML output passes the plug-in's documents through as they arrive, so nothing that needs the
    // parsed entries can be applied. This is checked before the Session is made, so a refused
    // search starts none.
    if (arguments.format == reader::Format::kXml &&
        (filtered || arguments.reverse || arguments.newest.has_value())) {
        throw reader::UsageError(
            "--session --format xml prints the documents as Read sends them: no "
            "filters, no order of its own");
    }
    const bool color = arguments.format == reader::Format::kTable && reader::WantColor(stdout, arguments.noColor);
    Session session(setup);
    AnnounceModules(session, arguments.modules);
    std::vector<reader::Entry> entries;
    // For XML each document is written at once, and the check after it throws as soon as the
    // output fails, which ends the search early. The other forms only collect the entries here,
    // because sorting and -n need all of them.
    SearchInto(session, arguments, [&](const std::string& document, std::vector<reader::Entry>& found) {
        if (arguments.format == reader::Format::kXml) {
            std::fwrite(document.data(), 1, document.size(), stdout);
            std::fputc('\n', stdout);
            reader::CheckOutput(stdout);
            return;
        }
        for (reader::Entry& entry : found) entries.push_back(std::move(entry));
    });
    // Taken while the session is still open; the printer made after Finish needs them.
    const std::vector<reader::LevelDefinition> levels = LevelsOf(session);
    session.Finish();
    if (arguments.format == reader::Format::kXml) return;

    // The request to the plug-in carries only the range and the lowest level, so the remaining
    // filters are applied here. They must come before the cut below, so that -n counts matches and
    // not entries.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const reader::Entry& entry) { return !filter.Matches(entry); }),
                  entries.end());
    reader::SortByTime(entries, arguments.reverse);
    size_t first = 0, count = entries.size();
    if (arguments.newest && *arguments.newest < count) {
        // Of 10 entries in time order, -n 3 prints those at 7, 8 and 9. With -r the newest already
        // stand in front, so `first` stays 0 and only the count is cut.
        if (!arguments.reverse) first = count - *arguments.newest;
        count = *arguments.newest;
    }
    // Started only when the session is finished, so a failure in the session leaves no pager
    // behind. It is declared before the printer because locals are destroyed in reverse order, and
    // the printer has to go first.
    const std::unique_ptr<Pager> pager =
        arguments.format == reader::Format::kTable ? Pager::Start(arguments.noPager) : nullptr;
    auto printer =
        reader::MakeEntryPrinter(arguments.format, stdout, PresentationOf(arguments, {}, color, levels));
    for (size_t i = first; i < first + count; ++i) printer->Print(entries[i]);
    printer->Finish();
}

// The printer of the search's form, through a pager when the table goes
// to a terminal; the printer goes first.
struct SearchOutput {
    // Keep this member ahead of the printer: members are destroyed in reverse order, which is what
    // makes the printer go first.
    std::unique_ptr<Pager> pager;
    std::unique_ptr<reader::EntryPrinter> printer;
};

SearchOutput OutputOf(const SearchArguments& arguments, const reader::LogReader& reader) {
    SearchOutput output;
    const bool table = arguments.format == reader::Format::kTable;
    // Decided before the pager is started, so the answer is about standard output as the command
    // found it.
    const bool color = table && reader::WantColor(stdout, arguments.noColor);
    if (table && !arguments.follow) output.pager = Pager::Start(arguments.noPager);
    reader::Presentation how =
        PresentationOf(arguments, LabelsOf(reader.folders()), color, reader::NamedLevels());
    // Only a pointer is handed over, so the reader must outlive the printer. Entries carry an
    // index into this list in place of their file's path.
    how.dayFiles = &reader.dayFiles();
    how.cursors = true;
    how.fields = arguments.outputFields;
    reader::WidenPipe(stdout);
    output.printer = reader::MakeEntryPrinter(arguments.format, stdout, std::move(how));
    return output;
}

// The entries that context is shown around: the matches, with -n only the
// last N of them (with -r the newest N), which a first reading counts, so
// that those before count as none.
class ContextMatches {
  public:
    // Hands the reading over as a function, which the constructor below calls only with -n;
    // without it the folders are not read an extra time. The counting pass has no limit and runs
    // oldest first whatever -r says, as only the total matters. The filter is kept by reference
    // and must outlive this object.
    ContextMatches(reader::LogReader& reader, const reader::EntryFilter& filter,
                   const SearchArguments& arguments)
        : ContextMatches(filter, arguments, [&](const reader::EntrySink& counted) {
              reader::ReadInOrder(reader, filter,
                                  reader::Order{false, std::nullopt, JobsOf(arguments)}, counted,
                                  false);
          }) {}
    // `read` hands every entry of the stream to its sink, for -n to count the matches.
    ContextMatches(const reader::EntryFilter& filter, const SearchArguments& arguments,
                   const std::function<void(const reader::EntrySink&)>& read)
        : filter_(filter), level_(arguments.level) {
        // first_ and last_ then keep their defaults, 0 and the largest size_t, so every match is
        // shown.
        if (!arguments.newest) return;
        size_t total = 0;
        read(reader::EntrySink{
            [&](const reader::Entry& entry) { total += Matches(entry) ? 1 : 0; }, [] {}});
        // Matches are numbered from 1 in the order shown. With 10 matches and -n 3, first_ becomes
        // 8 and the matches 8 to 10 are shown; with -r last_ becomes 3 and the first three are. If
        // only 2 match, -n 5 is cut to 2 and first_ is 1; -n 0 shows none either way.
        const size_t wanted = std::min(*arguments.newest, total);
        if (arguments.reverse) {
            last_ = wanted;
        } else {
            first_ = total - wanted + 1;
        }
    }

    bool Matches(const reader::Entry& entry) const {
        // The level is tested here because with context the stream is read at every level, so that
        // neighbours below the wanted level can be shown.
        return entry.level >= level_ && filter_.Matches(entry);
    }
    // Asked of each entry of the stream, in the order shown.
    bool Shown(const reader::Entry& entry) {
        // Counts as it answers, so it must be asked exactly once for each entry; a second call for
        // the same match would shift the range of matches shown. Entries that do not match leave
        // the count alone.
        if (!Matches(entry)) return false;
        ++seen_;
        return seen_ >= first_ && seen_ <= last_;
    }

  private:
    const reader::EntryFilter& filter_;
    int32_t level_;
    size_t first_ = 0, last_ = std::numeric_limits<size_t>::max(), seen_ = 0;
};

std::unique_ptr<reader::ContextWindow> ContextWindowOf(const SearchArguments& arguments,
                                                       ContextMatches& matches,
                                                       const reader::EntrySink& printed,
                                                       reader::EntryPrinter& printer) {
    reader::ContextSize size = arguments.context;
    // -B is what came before in time, also when the newest come first.
    if (arguments.reverse) std::swap(size.before, size.after);
    // The window keeps references to `matches` and `printer`, so both must outlive it. It decides
    // by Shown which entries are matches, and the rest serve only as context.
    return std::make_unique<reader::ContextWindow>(
        size, [&matches](const reader::Entry& entry) { return matches.Shown(entry); }, printed,
        [&printer] { printer.Separator(); });
}

// The cursors of a search: which entries come after --after-cursor's, and
// the last entry shown, for --show-cursor and --cursor-file.
class SearchCursors {
  public:
    SearchCursors(const SearchArguments& arguments, const reader::LogReader& reader)
        : arguments_(arguments), reader_(reader) {
        if (!arguments.afterCursor) return;
        const std::vector<std::string> labels = reader::LabelsOf(reader.folders());
        // The cursor names its folder by label, while entries carry the folder's place among those
        // read. Without that place the two could not be compared, so a cursor of a folder not read
        // here is refused.
        const auto folder =
            std::find(labels.begin(), labels.end(), arguments.afterCursor->folder);
        if (folder == labels.end()) {
            throw reader::UsageError("the cursor " + reader::EntryIdText(*arguments.afterCursor) +
                                     " is of the folder " + arguments.afterCursor->folder +
                                     ", which is not read here");
        }
        after_ = reader::KeyOf(*arguments.afterCursor, static_cast<size_t>(folder - labels.begin()));
    }

    // Whether any cursor is asked for: then every entry passes through Take.
    bool any() const {
        return arguments_.afterCursor || arguments_.showCursor || !arguments_.cursorFile.empty();
    }

    // False for an entry that does not come after the cursor.
    bool Take(const reader::Entry& entry) {
        // An entry without a day file has no place to compare with the cursor and is let through.
        if (after_ && entry.dayFile >= 0) {
            const std::string& path = reader_.dayFiles()[static_cast<size_t>(entry.dayFile)];
            const size_t slash = path.rfind('/');
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            const reader::OrderKey key{reader::DateOfDayFile(name), entry.time,
                                       static_cast<size_t>(entry.folder), name, entry.offset};
            // Both comparisons are strict, so the cursor's own entry is dropped and a run that
            // goes on from it does not show it again. With -r the stream runs backwards, and what
            // comes after the cursor are the smaller keys.
            if (arguments_.reverse ? !(key < *after_) : !(*after_ < key)) return false;
        }
        // Only the fields that name the entry are copied, not its text, as this runs for each
        // entry shown. Finish makes the cursor from them once the last one is known.
        last_.folder = entry.folder;
        last_.dayFile = entry.dayFile;
        last_.offset = entry.offset;
        last_.time = entry.time;
        last_.inode = entry.inode;
        shownAny_ = true;
        return true;
    }

    // After the entries: the last one's cursor printed, and kept.
    void Finish() {
        // When nothing was shown the cursor file is left as it is, so the next run starts from the
        // same place.
        if (!shownAny_) return;
        reader::ReadOnlyEnv env;
        reader::EntryNamer namer(env, reader::LabelsOf(reader_.folders()), &reader_.dayFiles());
        const std::optional<reader::EntryId> id = namer.IdOf(last_);
        if (!id) return;
        const std::string text = reader::EntryIdText(*id);
        // Printed before the file is written: if the output fails here, the exception skips Keep
        // and the cursor file does not move on.
        if (arguments_.showCursor) {
            std::printf("-- cursor: %s\n", text.c_str());
            std::fflush(stdout);
            reader::CheckOutput(stdout);
        }
        if (!arguments_.cursorFile.empty()) Keep(text);
    }

  private:
    // Written whole or not at all: a run cut short leaves the last cursor.
    void Keep(const std::string& text) const {
        const std::string& path = arguments_.cursorFile;
        // Beside the target, so that the rename stays within one directory and puts the complete
        // file in the old one's place in one step.
        const std::string temporary = path + ".new";
        FILE* file = std::fopen(temporary.c_str(), "wb");
        bool written = file != nullptr && std::fprintf(file, "%s\n", text.c_str()) > 0;
        // Closed even when the write failed, and its result counts too, because buffered data may
        // reach the disk only now and fail there.
        if (file != nullptr) written = std::fclose(file) == 0 && written;
        if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
            // Saved first, since std::remove may set errno itself, for one when the temporary file
            // was never made.
            const int error = errno;
            std::remove(temporary.c_str());
            throw reader::Failure("--cursor-file: cannot write " + path + ": " +
                                  std::strerror(error));
        }
    }

    const SearchArguments& arguments_;
    const reader::LogReader& reader_;
    std::optional<reader::OrderKey> after_;
    reader::Entry last_;
    bool shownAny_ = false;
};
void PrintStats(const reader::Stats& stats, const SearchArguments& arguments,
                const StatsArguments& options, const std::vector<std::string>& labels) {
    if (options.jsonl) {
        if (options.byFolder) {
            stats.PrintFolderJsonLines(stdout, labels);
        } else {
            stats.PrintJsonLines(stdout);
        }
    } else {
        // The width, the number of top rows and the colour concern the chart alone; JSON lines
        // come out the same wherever they go.
        reader::Stats::Chart chart;
        chart.columns = TerminalColumns();
        chart.top = options.top;
        chart.color = reader::WantColor(stdout, arguments.noColor);
        if (options.byFolder) {
            stats.PrintFolderChart(stdout, chart, labels);
        } else {
            stats.PrintChart(stdout, chart);
        }
    }
    std::fflush(stdout);
    reader::CheckOutput(stdout);
}

// Asked between the polls of the store: whether SIGINT or SIGTERM came.
bool StopSignalCame() {
    // Needs the signals to be blocked beforehand, as BlockStopSignals does, or they would act on
    // the process and never wait here. The zero timeout makes the call return at once, with -1
    // when none is pending. A signal that is found is taken, so it is reported once.
    const sigset_t stops = reader::StopSignals();
    const timespec now{0, 0};
    return sigtimedwait(&stops, nullptr, &now) > 0;
}

// The counterpart of the folder search in RunSearch, with the store's devices in the place of the
// folders. The client, the reader and the printer are declared in the order in which each relies
// on the one before, so they are destroyed safely in reverse.
void RunStoreSearch(const SearchArguments& arguments) {
    store::ClickHouseClient client(StoreOf(arguments.store));
    store::StoreReader reader(client, arguments, arguments.modules);
    const bool table = arguments.format == reader::Format::kTable;
    const bool color = table && reader::WantColor(stdout, arguments.noColor);
    const std::unique_ptr<Pager> pager =
        table && !arguments.follow ? Pager::Start(arguments.noPager) : nullptr;
    reader::Presentation how =
        PresentationOf(arguments, reader.devices(), color, reader::NamedLevels());
    // The table's module column is as wide as the names the entries may carry.
    if (table) {
        for (const auto& device : reader.ModuleNames()) {
            for (const reader::NamedModule& named : device) {
                if (!named.name.empty()) how.moduleNames.push_back(named.name);
            }
        }
    }
    how.dayFiles = &reader.dayFiles();
    reader::WidenPipe(stdout);
    const std::unique_ptr<reader::EntryPrinter> printer =
        reader::MakeEntryPrinter(arguments.format, stdout, std::move(how));
    const bool lines = arguments.format == reader::Format::kRaw;
    size_t shown = 0;
    const reader::EntrySink printed{[&](const reader::Entry& entry) {
                                        ++shown;
                                        printer->Print(entry);
                                    },
                                    [&] { printer->EndOfDay(); }};
    const reader::EntryFilter filter(arguments);
    std::unique_ptr<ContextMatches> matches;
    std::unique_ptr<reader::ContextWindow> window;
    store::StoreReader::Reading reading;
    reading.reverse = arguments.reverse;
    reading.lines = lines;
    if (arguments.context.any()) {
        // As the tree's: the whole stream, the matches picked from it.
        const auto everything = [&](const reader::EntrySink& counted) {
            // This pass only counts matches, so its order is of no matter and it is left at the
            // default, also with -r.
            store::StoreReader::Reading all;
            all.unfiltered = true;
            reader.Read(all, counted);
        };
        matches = std::make_unique<ContextMatches>(filter, arguments, everything);
        window = ContextWindowOf(arguments, *matches, printed, *printer);
        reading.unfiltered = true;
    } else {
        // Given to the store only without context. With context, ContextMatches applies -n,
        // because a limit on the unfiltered stream would count neighbours along with matches.
        reading.newest = arguments.newest;
    }
    // Blocked before the first reading, so that a stop signal arriving during it stays pending
    // until Follow asks StopSignalCame, and the output is not cut off in the middle of an entry.
    if (arguments.follow) reader::BlockStopSignals();
    reader.Read(reading, window ? window->sink() : printed);
    if (arguments.follow) {
        reader.Follow(window ? window->sink() : printed, StopSignalCame, lines);
        // Following ends by a signal, so the last day is closed here and the note about an empty
        // result below is not reached.
        printer->EndOfDay();
        return;
    }
    printer->Finish();
    if (shown == 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "logcore: no entries in the store match\n");
    }
}

void RunStoreStats(const SearchArguments& arguments, const StatsArguments& options) {
    store::ClickHouseClient client(StoreOf(arguments.store));
    store::StoreReader reader(client, arguments, arguments.modules);
    // The devices stand where the folders do: Count fills the buckets, by device when asked, and
    // the labels printed are the device names.
    reader::Stats stats(options.byHour ? reader::Bucket::kHour : reader::Bucket::kDay, arguments.utc);
    reader.Count(stats, options.byFolder);
    PrintStats(stats, arguments, options, reader.devices());
}

}  // namespace

std::vector<std::string> KnownModuleNames(const std::vector<reader::ModuleName>& modules) {
    std::vector<std::string> names{LOGPI_MODULE_NAME, "StreamPI", "invalid", reader::kLogcoreModuleName};
    for (const reader::ModuleName& module : modules) names.push_back(module.name);
    return names;
}

// logcore's own module goes in front of those given, since SearchInto sends its request under that
// id. It is called ahead of the search for that reason.
void AnnounceModules(Session& session, const std::vector<reader::ModuleName>& modules) {
    std::vector<reader::ModuleName> all{{reader::kLogcoreModuleId, reader::kLogcoreModuleName}};
    all.insert(all.end(), modules.begin(), modules.end());
    session.Control(reader::ModuleListDocument(all));
}

// Each call makes exactly one message. The text is flattened first, so line breaks inside it do
// not spread it over several lines. Asking for XML, a level or a time each leads to the XML form.
void WriteMessage(Session& session, const WriteArguments& how, const std::string& text) {
    const std::string line = OneLine(text);
    // Plain text carries neither level nor time.
    if (how.xml || how.level || how.time) {
        session.Write(how.module, LOGPI_TYPE_XML, reader::LogMessageDocument(line, how.level, how.time));
    } else {
        session.Write(how.module, LOGPI_TYPE_TEXT, line);
    }
}

void SearchInto(Session& session, const SearchArguments& arguments,
                const std::function<void(const std::string& document, std::vector<reader::Entry>& entries)>&
                    onDocument) {
    reader::ProgressCounter progress;
    bool unreadable = false;
    const size_t documents = session.Search(
        reader::kLogcoreModuleId, reader::SearchRequestDocument(arguments.since, arguments.until, arguments.level),
        [&](const std::string& document) {
            std::vector<reader::Entry> entries;
            // A document that does not parse is only noted, and the search goes on: onDocument
            // still gets it, with whatever entries were parsed, and the failure is raised after
            // the last document.
            if (!reader::ParseSearchResult(document, &entries)) unreadable = true;
            progress.Add(entries.size());
            onDocument(document, entries);
        });
    // Cleared before either exception can be thrown, so the message does not run into the counter.
    progress.Clear();
    // No document at all is a failure and not an empty result, which is why the documents are
    // counted and not the entries.
    if (documents == 0) {
        throw reader::Failure("Read answered nothing: the log directory could not be listed");
    }
    if (unreadable) throw reader::Failure("Read sent a result document that does not parse");
}

reader::Configuration ChangeConfiguration(Session& session, const ConfigArguments& arguments) {
    const size_t before = session.configurationCount();
    session.Control(
        reader::ConfigurationChangeDocument(arguments.maximumLogAge, arguments.minimumFreeBytes));
    // The session may already hold a configuration from when it was opened, so its presence proves
    // nothing; only a raised count shows that an answer to this change came. It has to arrive
    // before Control returns.
    if (session.configurationCount() == before || !session.configuration()) {
        throw reader::Failure("IOCTL: the plug-in did not answer the configuration change");
    }
    return *session.configuration();
}

void RunVersion() { std::printf("logcore %s\n", LOGCORE_VERSION); }

void RunWrite(const SessionSetup& setup, const WriteArguments& arguments) {
    if (arguments.time) {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        // Only a note: the message is written all the same. Local dates are compared and not the
        // distance in time, so 23:59 of yesterday brings it up a minute after midnight, while any
        // time of today does not.
        if (LocalDate(*arguments.time) != LocalDate(now)) {
            std::fprintf(stderr,
                         "logcore: note: --time lies on %s; the log files every message under "
                         "the day it is written, with the given time of day\n",
                         LocalDate(*arguments.time).c_str());
        }
    }
    Session session(setup);
    if (!arguments.texts.empty()) {
        for (const std::string& text : arguments.texts) WriteMessage(session, arguments, text);
    } else {
        std::ios::sync_with_stdio(false);
        std::string line;
        // Each line of standard input is one message and empty lines are skipped, whereas an empty
        // text given as an argument is still written. A last line without a line feed counts too.
        while (std::getline(std::cin, line)) {
            if (!line.empty()) WriteMessage(session, arguments, line);
        }
    }
    // Reached only when every message was handed over; after an exception the session is left to
    // its destructor.
    session.Finish();
}

void RunSearch(const SessionSetup& setup, const SearchArguments& arguments) {
    if (!arguments.store.empty()) {
        RunStoreSearch(arguments);
        return;
    }
    if (arguments.session) {
        // Copied so that the directory can be changed. A session works in one directory, the first
        // of the chosen folders; with no folder given the setup's own stays, and not the "." that
        // FoldersOf fills in.
        SessionSetup here = setup;
        const std::vector<reader::GivenFolder> folders = FoldersOf(arguments);
        if (!arguments.givenFolders.empty() && !folders.empty()) here.directory = folders[0].path;
        RunSessionSearch(here, arguments);
        return;
    }
    const std::unique_ptr<reader::EntryFilter> filter = FilterOf(arguments);
    const bool withContext = arguments.context.any();
    // Context is taken from the stream before the filters, as grep's is: the
    // walk then reads every level, and the filters pick the matches.
    const reader::EntryFilter everything({}, {}, std::string(), false);
    const reader::EntryFilter& walkFilter = withContext ? everything : *filter;
    const std::vector<reader::GivenFolder> folders = FoldersOf(arguments);
    const std::vector<reader::FolderSpec> specs = LogDirectories(folders);
    reader::Problems problems(PrintProblem);
    reader::LogReader reader(
        specs, arguments.modules,
        SearchFilter{arguments.since, arguments.until, withContext ? 0 : arguments.level},
        arguments.format == reader::Format::kRaw, problems);
    // Done before any entry is read, because threads inherit the signal mask of the one that
    // starts them, and a stop signal that comes during the first reading then stays pending.
    if (arguments.follow) reader::BlockStopSignals();
    const SearchOutput output = OutputOf(arguments, reader);
    reader::EntryPrinter& printer = *output.printer;
    SearchCursors cursors(arguments, reader);
    size_t shown = 0;
    const reader::EntrySink printed{[&](const reader::Entry& entry) {
                                        // What gets here is about to be printed, context included,
                                        // so Take sees the last entry shown. Those it refuses are
                                        // not counted in `shown`.
                                        if (cursors.any() && !cursors.Take(entry)) return;
                                        ++shown;
                                        printer.Print(entry);
                                    },
                                    [&] { printer.EndOfDay(); }};
    std::unique_ptr<ContextMatches> matches;
    std::unique_ptr<reader::ContextWindow> window;
    if (withContext) {
        matches = std::make_unique<ContextMatches>(reader, *filter, arguments);
        window = ContextWindowOf(arguments, *matches, printed, printer);
    }
    const reader::EntrySink& sink = window ? window->sink() : printed;

    // With context -n is left out of the order, as the window needs the whole stream and
    // ContextMatches has already settled which matches count.
    const reader::Order order{arguments.reverse, withContext ? std::nullopt : arguments.newest,
                      JobsOf(arguments)};
    // Lines in a form of their own are made on the pool, and only written here.
    if (!withContext && !order.lines && !cursors.any() && printer.NewMaker() != nullptr) {
        // Goes past `printed`, so it returns how many entries it printed for the count. Context
        // and cursors have to see the entries one at a time, which is why either of them leads to
        // the other branch.
        shown += reader::PrintInOrder(reader, walkFilter, order, printer, arguments.follow);
    } else {
        reader::ReadInOrder(reader, walkFilter, order, sink, arguments.follow);
    }
    if (problems.any()) HintAtLogDirectories(folders);
    if (arguments.follow) {
        // The first reading has shown what was there; following goes on from it with the same
        // sink, so context and cursors carry over. The cursor is finished after the last day is
        // closed, so its line comes last.
        reader.PrepareFollowing();
        reader::Follow(reader, walkFilter, sink);
        printer.EndOfDay();
        cursors.Finish();
    } else {
        printer.Finish();
        cursors.Finish();
        // After a cursor an empty result is ordinary, as nothing new may have come, so no hint is
        // given then.
        if (shown == 0 && !arguments.afterCursor) {
            HintAtEmptyRange(arguments, specs, AnyFilter(arguments));
        }
    }
    FailIfSkipped(problems);
}

void RunStats(const SearchArguments& arguments, const StatsArguments& options) {
    if (!arguments.store.empty()) {
        RunStoreStats(arguments, options);
        return;
    }
    const std::unique_ptr<reader::EntryFilter> filtering = FilterOf(arguments);
    const reader::EntryFilter& filter = *filtering;
    const std::vector<reader::GivenFolder> folders = FoldersOf(arguments);
    const std::vector<reader::FolderSpec> specs = LogDirectories(folders);
    reader::Problems problems(PrintProblem);
    reader::LogReader reader(specs, arguments.modules,
                     SearchFilter{arguments.since, arguments.until, arguments.level}, false,
                     problems);
    reader::Stats stats(options.byHour ? reader::Bucket::kHour : reader::Bucket::kDay, arguments.utc);
    reader::CountInOrder(reader, filter, reader::Order{false, std::nullopt, JobsOf(arguments)}, stats);
    if (problems.any()) HintAtLogDirectories(folders);
    // The hint goes to standard error only; the empty count is still printed below, so a program
    // that reads JSON lines meets no other text in them.
    if (stats.total() == 0) HintAtEmptyRange(arguments, specs, AnyFilter(arguments));
    PrintStats(stats, arguments, options, reader::LabelsOf(specs));
    FailIfSkipped(problems);
}

void RunServe(const SearchArguments& arguments, const ServeArguments& serve) {
    // Parsed first, so a bad address is refused before the store or the folders are touched.
    const viewer::ListenAddress address = viewer::ParseListenAddress(serve.listen);
    viewer::ViewerSetup setup;
    if (!serve.store.empty()) {
        setup.store = StoreOf(serve.store);
    } else {
        setup.folders = LogDirectories(FoldersOf(arguments));
        reader::ReadOnlyEnv env;
        for (const reader::FolderSpec& folder : setup.folders) {
            // A folder that looks misplaced brings a note and does not keep the viewer from
            // starting.
            const std::string hint = reader::MisplacedFolderHint(env, folder);
            if (!hint.empty()) std::fprintf(stderr, "logcore: %s\n", hint.c_str());
        }
    }
    setup.modules = arguments.modules;
    setup.namesInForce = arguments.namesInForce;
    setup.streamProblems = PrintProblem;
    const auto bytesOf = [](const std::string& option, const std::string& given) {
        const std::optional<uint64_t> bytes = reader::ParseByteCount(given);
        // The count is parsed as 64 bits. Where size_t has 32, the cast below would turn
        // 4294967296 into 0, so a count that does not fit is refused like one that does not parse.
        if (!bytes || *bytes > SIZE_MAX) {
            throw reader::UsageError(option + ": '" + given + "' is no byte count");
        }
        return static_cast<size_t>(*bytes);
    };
    if (!serve.cacheSize.empty()) setup.cacheBytes = bytesOf("--cache-size", serve.cacheSize);
    if (!serve.memory.empty()) setup.memoryBytes = bytesOf("--memory", serve.memory);
    viewer::ServeOptions options;
    options.tokenFile = serve.tokenFile;
    options.tlsCertificate = serve.tlsCertificate;
    options.tlsKey = serve.tlsKey;
    viewer::Serve(std::move(setup), address, options);
}

void RunNames(const std::vector<reader::NamedModule>& names, const std::vector<reader::NamedModule>& overridden) {
    // 4 is the width of the heading NAME. Both lists are measured, so the columns of the two
    // tables line up.
    size_t nameWidth = 4;
    for (const auto* list : {&names, &overridden}) {
        for (const reader::NamedModule& named : *list) nameWidth = std::max(nameWidth, named.name.size());
    }
    const auto print = [&](const reader::NamedModule& named) {
        char id[16];
        // A 32-bit id needs at most "0x", eight digits and the closing zero, 11 bytes in all; 31
        // comes out as 0x1F. The column of 10 fits the longest.
        std::snprintf(id, sizeof id, "0x%X", named.id);
        std::printf("%-10s  %-*s  %s\n", id, static_cast<int>(nameWidth), named.name.c_str(),
                    named.source.c_str());
    };
    std::printf("%-10s  %-*s  FROM\n", "ID", static_cast<int>(nameWidth), "NAME");
    for (const reader::NamedModule& named : names) print(named);
    if (overridden.empty()) return;
    std::printf("\nNamed too, not in force:\n");
    for (const reader::NamedModule& named : overridden) print(named);
}

void RunStoreNames(const std::string& url, const std::vector<reader::NamedModule>& names,
                   const std::vector<reader::NamedModule>& overridden) {
    store::ClickHouseClient client(StoreOf(url));
    reader::ReadingQuery devices;
    // The devices are passed as the folders of an otherwise default query, so no range or filter
    // of the user's narrows the names found.
    devices.givenFolders = store::DevicesAsFolders(store::StoreDevices(client));
    store::StoreReader reader(client, devices, {});
    const auto carried = reader.ModuleNames();
    for (size_t i = 0; i < carried.size(); ++i) {
        // A device's entries name their modules as a folder's own names file does.
        std::vector<reader::NamedModule> own;
        for (const reader::NamedModule& named : carried[i]) {
            if (!named.name.empty()) own.push_back(named);
        }
        // A device's own names come first, then those in force, then the overridden ones. Both
        // calls below get the same layers, so the two tables are drawn from one set of names.
        const std::vector<std::vector<reader::NamedModule>> layers{own, names, overridden};
        // A heading is printed only when there are several devices, with an empty line before each
        // but the first. Place i stands for the same device in `carried` and in devices().
        if (carried.size() > 1) {
            std::printf("%s%s:\n", i == 0 ? "" : "\n", reader.devices()[i].c_str());
        }
        RunNames(reader::NamesInForce(layers), reader::NamesOverridden(layers));
    }
}

void RunConfig(const SessionSetup& setup, const ConfigArguments& arguments) {
    Session session(setup);
    reader::Configuration configuration;
    // With neither option nothing is changed, and what the plug-in sent when the session was
    // opened is shown.
    if (arguments.maximumLogAge || arguments.minimumFreeBytes) {
        configuration = ChangeConfiguration(session, arguments);
    } else if (session.configuration()) {
        configuration = *session.configuration();
    } else {
        throw reader::Failure("Open: the plug-in broadcast no configuration");
    }
    // The configuration was copied out, so it can be printed after the session ends. If Finish
    // throws, nothing is printed.
    session.Finish();
    reader::PrintConfiguration(stdout, configuration);
}

}  // namespace logpi::logcore
