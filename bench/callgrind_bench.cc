/*
 * Counts instructions instead of time by running this same executable again under callgrind. The
 * work is split between two processes: RunCallgrindBench starts the child and, in it,
 * RunCallgrindPart runs the requested part, with Measured switching collection on around each
 * piece of work and dumping it under a name. Back in the parent, ReadDumps turns the dump files
 * into totals by name, which are divided by calls or bytes and reported. The two halves meet
 * through those names, the constants below and the options, so a change on one side needs its
 * match on the other.
 */
#include "bench/callgrind_bench.h"

#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "bench/child_process.h"
#include "bench/line_writer_bench.h"
#include "bench/search_bench.h"
#include "bench/search_data.h"
#include "bench/workspace.h"
#include "bench/write_bench.h"
#include "bench/write_fixture.h"
#include "host/core/reference_core.h"

namespace logpi::bench {
namespace {

// The child repeats each write or line this often and the parent divides by it: a total of
// 2,000,000 gives 10,000 per call.
constexpr int kCalls = 200;
// Sets both the days the child links and the files whose bytes the parent counts; SearchPart also
// needs one file more, to find where the range ends.
constexpr int kSearchDays = 4;

std::string Valgrind() {
    for (const char* path : {"/usr/bin/valgrind", "/usr/local/bin/valgrind"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return std::string();
}

// Relies on the child being started with --collect-atstart=no: the first toggle then switches
// collection on, the second off again before the dump. As a toggle only flips the state, calls
// must not be nested. The name ends up in the dump's "desc: Trigger" line, where ReadDumps finds
// it.
template <typename Work>
void Measured(const char* name, Work work) {
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    work();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name);
}

// Total instructions of every dump, by the name it was dumped at.
std::map<std::string, double> ReadDumps(const std::string& directory, const std::string& prefix) {
    std::map<std::string, double> totals;
    for (const std::string& file : ListFiles(directory)) {
        if (file.rfind(prefix, 0) != 0) continue;
        FILE* in = fopen((directory + "/" + file).c_str(), "re");
        if (in == nullptr) continue;
        char line[1024];
        // A dump that no client request triggered keeps this name; the peers' totals are looked up
        // by it.
        std::string name = "all";
        // Stays negative for a file without a total, such as the child's output in "write.log",
        // which passes the prefix test as well.
        double total = -1;
        while (fgets(line, sizeof line, in) != nullptr) {
            if (strncmp(line, "desc: Trigger: Client Request: ", 31) == 0) {
                name = line + 31;
                name.erase(name.find_last_not_of("\n") + 1);
            } else if (strncmp(line, "summary: ", 9) == 0 || strncmp(line, "totals: ", 8) == 0) {
                total = atof(strchr(line, ' ') + 1);
            }
        }
        fclose(in);
        if (total >= 0) totals[name] = total;
    }
    return totals;
}

// "20240131.txt" becomes year 124, month 0, day 31, as struct tm counts years from 1900 and months
// from 0.
int32_t LocalMidnight(const std::string& dayName) {
    tm date{};
    date.tm_year = atoi(dayName.substr(0, 4).c_str()) - 1900;
    date.tm_mon = atoi(dayName.substr(4, 2).c_str()) - 1;
    date.tm_mday = atoi(dayName.substr(6, 2).c_str());
    // Negative lets mktime work out whether daylight saving time applies that day; zero would put
    // midnight an hour off in summer.
    date.tm_isdst = -1;
    return static_cast<int32_t>(mktime(&date));
}

int SearchPart(const Options& options) {
    SearchData data;
    if (!PrepareSearchData(options.searchDataDirectory(), options.searchBytes(),
                           options.searchDays(), &data)) {
        return 2;
    }
    Workspace workspace(options.workDirectory, "cg-search");
    workspace.WriteKeepEverythingSettings();
    for (int day = 0; day < kSearchDays; ++day) {
        const std::string& name = data.files[static_cast<size_t>(day)];
        // Hard links put the days in the log directory without copying them. They work only within
        // one file system, so with the search data on another one the part ends with 2.
        if (link((data.directory + "/" + name).c_str(),
                 (workspace.logDirectory() + "/" + name).c_str()) != 0) {
            return 2;
        }
    }
    std::string error;
    auto library = host::PluginLibrary::Open(options.pluginPath, &error);
    if (!library) return 2;
    host::ReferenceCore core(*library);
    core.keepMessages = false;
    core.onMessage = [](const host::RecordedMessage&) {};
    core.Load();
    if (core.Open() != 0) return 2;
    const int32_t start = LocalMidnight(data.files.front());
    // One second before midnight of the first day not linked: with files for 1 to 5 January, the
    // range runs from 1 January 00:00:00 to 4 January 23:59:59.
    const int32_t end = LocalMidnight(data.files[kSearchDays]) - 1;
    const std::string request = "<Tuka Type=\"0\" Start=\"" + std::to_string(start) + "\" End=\"" +
                                std::to_string(end) +
                                "\"><Logs ID=\"524288\" Level=\"100\"/></Tuka>";
    // Loading and opening the plug-in stay outside the count.
    Measured("search", [&] { core.Read(0x30000, request); });
    core.Close();
    core.Unload();
    return 0;
}

}  // namespace

// Any part other than "search" runs the write and line measurements. A fixture with a problem is
// passed over without an error code; the parent notices by the missing dump.
int RunCallgrindPart(const Options& options, const std::string& part) {
    if (part == "search") return SearchPart(options);
    for (size_t s = 0; s < WriteSetups().size(); ++s) {
        WriteFixture write(options.workDirectory, options.pluginPath, WriteSetups()[s]);
        if (!write.problem().empty()) continue;
        // The index in WriteSetups() ties both sides together: the parent builds the same
        // "write_xml0", "floor0" and so on to look up the totals.
        const std::string suffix = std::to_string(s);
        Measured(("write_xml" + suffix).c_str(), [&] {
            for (int i = 0; i < kCalls; ++i) write.WriteXml();
        });
        Measured(("write_text" + suffix).c_str(), [&] {
            for (int i = 0; i < kCalls; ++i) write.WriteText();
        });
        Measured(("floor" + suffix).c_str(), [&] {
            for (int i = 0; i < kCalls; ++i) write.floor().Call();
        });
    }
    LineFixture line(options.workDirectory);
    if (line.problem().empty() && line.CompareLastLines().empty()) {
        Measured("line_ours", [&] {
            for (int i = 0; i < kCalls; ++i) line.WriteOurs();
        });
        Measured("line_spdlog", [&] {
            for (int i = 0; i < kCalls; ++i) line.WriteTheirs();
        });
    }
    return 0;
}

void RunCallgrindBench(const Options& options, Report& report) {
    const std::string valgrind = Valgrind();
    if (valgrind.empty()) {
        report.Note("valgrind not found: no instruction counts");
        return;
    }
    const std::string directory = options.workDirectory + "/callgrind";
    // Dumps of an earlier run would match the same prefixes and be read as results.
    RemoveTree(directory);
    MakeDirectories(directory);
    auto run = [&](const std::string& part, const std::string& prefix) {
        std::vector<std::string> argv = {valgrind,
                                         "--tool=callgrind",
                                         "--collect-atstart=no",
                                         "--callgrind-out-file=" + directory + "/" + prefix,
                                         SelfExecutable(),
                                         "--callgrind-part",
                                         part,
                                         "--plugin",
                                         options.pluginPath};
        if (options.quick) argv.push_back("--quick");
        RunChild(argv, nullptr, directory + "/" + prefix + ".log");
    };
    run("write", "write");
    const auto write = ReadDumps(directory, "write");
    auto perCall = [&](const std::string& name) {
        auto found = write.find(name);
        // -1 marks a measurement without a dump; a real count is never negative.
        return found == write.end() ? -1.0 : found->second / kCalls;
    };
    auto single = [](double value) {
        Summary s;
        s.median = s.min = s.max = value;
        s.rounds = 1;
        return s;
    };
    for (size_t s = 0; s < WriteSetups().size(); ++s) {
        const WriteSetup& setup = WriteSetups()[s];
        const std::string suffix = std::to_string(s);
        const double xml = perCall("write_xml" + suffix), text = perCall("write_text" + suffix),
                     floor = perCall("floor" + suffix);
        // Also keeps a zero floor out of the divisions below.
        if (xml <= 0 || floor <= 0) continue;
        report.Detail(
            std::string("instructions: Write, log_msg (callgrind, user space), ") + setup.label,
            single(xml), "Ir/call");
        report.Detail(std::string("instructions: Write, plain text, ") + setup.label, single(text),
                      "Ir/call");
        report.Detail(std::string("instructions: syscall floor, ") + setup.label, single(floor),
                      "Ir/call");
        report.Instructions(WriteRowName(true, setup), xml / floor);
        report.Instructions(WriteRowName(false, setup), text / floor);
    }
    const double many = perCall("write_xml" + std::to_string(kManyFilesSetup)),
                 one = perCall("write_xml" + std::to_string(kOneFileSetup));
    if (many > 0 && one > 0) report.Instructions(kDirectorySizeRow, many / one);
    const double ours = perCall("line_ours"), theirs = perCall("line_spdlog");
    if (ours > 0 && theirs > 0) {
        report.Detail("instructions: WriteLogLine", single(ours), "Ir/line");
        report.Detail("instructions: spdlog flushed line", single(theirs), "Ir/line");
        report.Detail("instructions: WriteLogLine / spdlog", single(ours / theirs), "ratio");
        report.Instructions(kLineWriterRow, ours / theirs);
    }

    if (!options.search) return;
    SearchData data;
    if (!PrepareSearchData(options.searchDataDirectory(), options.searchBytes(),
                           options.searchDays(), &data)) {
        return;
    }
    run("search", "search");
    const auto search = ReadDumps(directory, "search");
    std::vector<std::string> paths;
    uint64_t bytes = 0;
    for (int day = 0; day < kSearchDays; ++day) {
        const std::string path = data.directory + "/" + data.files[static_cast<size_t>(day)];
        paths.push_back(path);
        FILE* file = fopen(path.c_str(), "re");
        if (file != nullptr) {
            fseek(file, 0, SEEK_END);
            bytes += static_cast<uint64_t>(ftell(file));
            fclose(file);
        }
    }
    auto found = search.find("search");
    if (found == search.end() || bytes == 0) return;
    const double b = static_cast<double>(bytes);
    report.Detail("instructions: search, 4 days, TZ as inherited", single(found->second / b),
                  "Ir/byte");
    const std::vector<std::string> env = EnvironmentWith("LC_ALL", "C");
    for (const SearchPeer& peer : SearchPeers()) {
        // Without --collect-atstart=no the whole run counts, program start included, and since no
        // Measured call names the dump, its total appears under "all".
        std::vector<std::string> argv = {valgrind, "--tool=callgrind",
                                         "--callgrind-out-file=" + directory + "/peer-" + peer.key};
        argv.insert(argv.end(), peer.argv.begin(), peer.argv.end());
        argv.insert(argv.end(), paths.begin(), paths.end());
        RunChild(argv, &env, directory + "/peer-" + peer.key + ".out");
        const auto totals = ReadDumps(directory, "peer-" + peer.key);
        auto peerFound = totals.find("all");
        if (peerFound == totals.end()) continue;
        report.Detail("instructions: " + peer.label + ", same files", single(peerFound->second / b),
                      "Ir/byte");
        report.Detail("instructions: search / " + peer.label,
                      single(found->second / peerFound->second), "ratio");
        // These rows are labelled "TZ unset", so they are filled only when this process, whose
        // environment the search child inherits, has no TZ.
        if (peer.key == "grep" && getenv("TZ") == nullptr) {
            // The pauses run no instructions of the search's own.
            const double ratio = found->second / peerFound->second;
            report.Instructions(SearchCpuRowName("TZ unset"), ratio);
            report.Instructions(SearchWorkRowName("TZ unset"), ratio);
        }
    }
}

}  // namespace logpi::bench
