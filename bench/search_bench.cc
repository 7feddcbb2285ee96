/*
 * Runs a log search and its grep peers over the same day files under three TZ settings and turns
 * the measurements into report rows. The files are prepared first; then, for each zone, the
 * program starts itself as a child whose output goes to a file and is parsed line by line. CPU
 * ratios are judged per zone, while wall time and memory are collected over the zones and judged
 * after the last one. A round that failed adds no figures, and a zone without a usable round gets
 * a row saying why.
 */
#include "bench/search_bench.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "bench/child_process.h"
#include "bench/search_data.h"
#include "bench/workspace.h"

namespace logpi::bench {
namespace {

// Applies to both CPU rows of a zone, the paced search and the one with its pauses skipped.
constexpr double kCpuLimit = 1.3;
constexpr double kWallLimit = 1.05;
constexpr double kMemoryLimitMiB = 1;
// Every line must be looked at to tell whether it matches.
constexpr char kWholeLinePattern[] = "^TM=[0-9]{2}:[0-9]{2}:[0-9]{2};LV=100;";
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

struct Zone {
    const char* label;
    const char* value;  // null: TZ unset
};

using Fields = std::map<std::string, double>;

// "word value word value ..." after the line's first word.
Fields ParseFields(const std::string& line) {
    std::istringstream in(line);
    std::string word, key;
    // For "round cpu 0.5 wall 2" this ends up as cpu = 0.5 and wall = 2.
    Fields fields;
    in >> word;
    while (in >> key) {
        double value = 0;
        // A word where a number belongs ends the parsing and keeps the fields read so far. Callers
        // look fields up with [], which gives 0 for one that is absent.
        if (!(in >> value)) break;
        fields[key] = value;
    }
    return fields;
}

}  // namespace

std::string GrepPath() {
    for (const char* path : {"/usr/bin/grep", "/bin/grep"}) {
        if (access(path, X_OK) == 0) return path;
    }
    // Neither path was executable, so the bare name is returned without a directory.
    return "grep";
}

// The key of a peer is the prefix of its fields in the child's lines, such as grep_cpu, grep_count
// and grep_ok. RunSearchBench also spells out the key "grep" as the divisor of the target ratios,
// so renaming it here alone would break them.
std::vector<SearchPeer> SearchPeers() {
    std::vector<SearchPeer> peers = {
        {"grep", "grep -c -F 'LV=100;'", {GrepPath(), "-c", "-F", kCriticalMarker}},
        {"egrep", "grep -c -E '^TM=..;LV=100;'", {GrepPath(), "-c", "-E", kWholeLinePattern}},
    };
    // The first executable path wins, so ripgrep appears at most once.
    for (const char* path : {"/usr/bin/rg", "/usr/local/bin/rg"}) {
        if (access(path, X_OK) == 0) {
            peers.push_back({"rg", "rg -c '^TM=..;LV=100;'", {path, "-c", kWholeLinePattern}});
            break;
        }
    }
    return peers;
}

// Report joins instruction ratios to targets by row name, so building the name in one place keeps
// both spellings equal.
std::string SearchCpuRowName(const std::string& zone) {
    return "search CPU / grep -F CPU, " + zone;
}

std::string SearchWorkRowName(const std::string& zone) {
    return "search CPU, pauses skipped / grep -F CPU, " + zone;
}

void RunSearchBench(const Options& options, Report& report) {
    SearchData data;
    // Without day files no zone can be measured, so one row stands for the whole bench.
    if (!PrepareSearchData(options.searchDataDirectory(), options.searchBytes(),
                           options.searchDays(), &data)) {
        report.Missing("search", kCpuLimit, "cannot generate the day files");
        return;
    }
    char described[256];
    snprintf(described, sizeof described,
             "search data: %zu day files, %.1f MiB, %llu lines, %llu at level 100 (%.1f%%); "
             "request Level 100 over the full range",
             data.files.size(), static_cast<double>(data.bytes) / (1 << 20),
             static_cast<unsigned long long>(data.lines),
             static_cast<unsigned long long>(data.critical),
             100.0 * static_cast<double>(data.critical) / static_cast<double>(data.lines));
    report.Note(described);

    const Zone zones[] = {
        {"TZ unset", nullptr}, {"TZ=UTC", "UTC"}, {"TZ=Europe/Berlin", "Europe/Berlin"}};
    std::vector<double> wallRatio, memoryMiB, pauses, blocks;
    const std::vector<SearchPeer> peers = SearchPeers();
    // The two grep peers are in the list unconditionally, so fewer than three means that no rg was
    // added.
    if (peers.size() < 3) report.Note("ripgrep not found: no rg rows");
    MakeDirectories(options.workDirectory);
    for (const Zone& zone : zones) {
        const std::string cpuName = SearchCpuRowName(zone.label);
        const std::vector<std::string> env = EnvironmentWith("TZ", zone.value);
        // The child has to work on the same data and plug-in as this process, so --quick and
        // --plugin are handed on; without --quick it would look in the 256 MiB directory instead
        // of the 16 MiB one.
        std::vector<std::string> argv = {SelfExecutable(), "--search-child",
                                         std::to_string(options.searchRounds)};
        if (options.quick) argv.push_back("--quick");
        argv.push_back("--plugin");
        argv.push_back(options.pluginPath);
        const std::string output = options.workDirectory + "/search-child.out";
        const ChildOutcome outcome = RunChild(argv, &env, output);

        std::vector<double> ratio, searchPerGiB, wall, workRatio, workPerGiB, pausePerGiB;
        std::map<std::string, std::vector<double>> peerRatio, peerPerGiB;
        // Stays -1 until a memory line is read. That line must come before the rounds, since each
        // round subtracts the base known at that moment.
        long baseKiB = -1;
        bool resetWorked = false, countsAgree = true;
        std::string failure = outcome.started ? "" : "child did not start";
        FILE* lines = fopen(output.c_str(), "re");
        char buffer[2048];
        while (lines != nullptr && fgets(buffer, sizeof buffer, lines) != nullptr) {
            const std::string line = buffer;
            // Drops "error " in front and the newline at the end: the 16 characters of "error no
            // plugin\n" leave 9, "no plugin".
            if (line.rfind("error", 0) == 0) failure = line.substr(6, line.size() - 7);
            if (line.rfind("memory", 0) == 0) {
                Fields f = ParseFields(line);
                baseKiB = static_cast<long>(f["base_kib"]);
                resetWorked = f["reset"] != 0;
            }
            if (line.rfind("round", 0) != 0) continue;
            Fields f = ParseFields(line);
            bool peersOk = true;
            for (const SearchPeer& peer : peers) {
                // The CPU time of each peer is a divisor below, so zero is as bad as a failed run,
                // and one bad peer discards the whole round.
                peersOk = peersOk && f[peer.key + "_ok"] != 0 && f[peer.key + "_cpu"] > 0;
            }
            if (f["status"] != 0 || f["work_status"] != 0 || !peersOk || f["cpu"] <= 0) {
                failure = "Read status " + std::to_string(static_cast<int>(f["status"]));
                continue;
            }
            const double gib = f["bytes"] / kGiB;
            for (const SearchPeer& peer : peers) {
                // A differing count leads to a note after the loop, but the times of the round are
                // still used.
                if (f["entries"] != f[peer.key + "_count"]) countsAgree = false;
                peerRatio[peer.key].push_back(f["cpu"] / f[peer.key + "_cpu"]);
                peerPerGiB[peer.key].push_back(f[peer.key + "_cpu"] / gib);
            }
            if (f["entries"] != f["expected"] || f["work_entries"] != f["entries"])
                countsAgree = false;
            ratio.push_back(f["cpu"] / f["grep_cpu"]);
            searchPerGiB.push_back(f["cpu"] / gib);
            workRatio.push_back(f["work_cpu"] / f["grep_cpu"]);
            workPerGiB.push_back(f["work_cpu"] / gib);
            // What pausing itself costs: 0.9 s paced and 0.7 s skipped over 0.25 GiB is 0.8 s/GiB.
            pausePerGiB.push_back((f["cpu"] - f["work_cpu"]) / gib);
            wall.push_back(f["wall"]);
            // The pauses counted as they happened; the block count where none were seen.
            const double paused = f["pauses"] > 0 ? f["pauses"] : f["blocks"];
            // Each pause counts as 5 ms, so 2000 of them make 10 s, and a search of 10.3 s gives
            // 1.03, within the limit of 1.05.
            wallRatio.push_back(f["wall"] / (paused * 0.005));
            pauses.push_back(f["pauses"]);
            blocks.push_back(f["blocks"]);
            // Only growth above the base counts: a peak of 21504 KiB over a base of 20992 KiB is
            // 0.5 MiB.
            if (baseKiB >= 0)
                memoryMiB.push_back((f["peak_kib"] - static_cast<double>(baseKiB)) / 1024);
            if (f["pauses"] != f["blocks"]) {
                report.Note(std::string(zone.label) + ": pauses counted " +
                            FormatNumber(f["pauses"]) + ", blocks of the files " +
                            FormatNumber(f["blocks"]));
            }
        }
        if (lines != nullptr) fclose(lines);
        // Each accepted round adds one ratio, so an empty vector means none was accepted; failure
        // then holds the last reason seen.
        if (ratio.empty()) {
            report.Missing(cpuName, kCpuLimit, failure.empty() ? "no result" : failure);
            continue;
        }
        report.Target(cpuName, Summarize(ratio), kCpuLimit);
        report.Target(SearchWorkRowName(zone.label), Summarize(workRatio), kCpuLimit);
        report.Detail(std::string("search CPU, ") + zone.label, Summarize(searchPerGiB), "s/GiB");
        report.Detail(std::string("search CPU with its pauses skipped, ") + zone.label,
                      Summarize(workPerGiB), "s/GiB");
        report.Detail(std::string("CPU the pauses add to the search (paced less skipped), ") +
                          zone.label,
                      Summarize(pausePerGiB), "s/GiB");
        for (const SearchPeer& peer : peers) {
            report.Detail(peer.label + " CPU, " + zone.label, Summarize(peerPerGiB[peer.key]),
                          "s/GiB");
            // The ratio to grep -F is already the target row, so only the other peers get a ratio
            // here.
            if (peer.key != "grep") {
                report.Detail("search CPU / " + peer.label + " CPU, " + zone.label,
                              Summarize(peerRatio[peer.key]), "ratio");
            }
        }
        report.Detail(std::string("search wall, ") + zone.label, Summarize(wall), "s");
        if (!countsAgree) {
            report.Note(std::string(zone.label) +
                        ": entries found by the search differ from a peer's count");
        }
        // Also false when the child wrote no memory line.
        if (!resetWorked) {
            report.Note(std::string(zone.label) +
                        ": VmHWM could not be reset; the peak includes the set-up");
        }
    }
    // Empty only if no zone had an accepted round.
    if (wallRatio.empty()) {
        report.Missing("search wall / (blocks x 5 ms)", kWallLimit, "no search result");
        report.Missing("peak RSS above the loaded plug-in, search", kMemoryLimitMiB,
                       "no search result", " MiB");
        return;
    }
    // Pools the rounds of the zones into one median: three zones of three rounds give up to nine
    // ratios.
    report.Target("search wall / (blocks x 5 ms), all zones", Summarize(wallRatio), kWallLimit);
    // Judged by the maximum, since a median would hide a single round that needed more memory.
    report.Target("peak RSS above the loaded plug-in during the search", Summarize(memoryMiB),
                  kMemoryLimitMiB, " MiB", true);
    report.Detail("pauses per search (counted)", Summarize(pauses), "");
    report.Detail("blocks per search (from the file sizes)", Summarize(blocks), "");
}

}  // namespace logpi::bench
