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

constexpr double kCpuLimit = 3;
constexpr double kWallLimit = 1.15;
constexpr double kMemoryLimitMiB = 4;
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
    Fields fields;
    in >> word;
    while (in >> key) {
        double value = 0;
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
    return "grep";
}

void RunSearchBench(const Options& options, Report& report) {
    SearchData data;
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
    MakeDirectories(options.workDirectory);
    for (const Zone& zone : zones) {
        const std::string cpuName = std::string("search CPU / grep CPU, ") + zone.label;
        const std::vector<std::string> env = EnvironmentWith("TZ", zone.value);
        std::vector<std::string> argv = {SelfExecutable(), "--search-child",
                                         std::to_string(options.searchRounds)};
        if (options.quick) argv.push_back("--quick");
        argv.push_back("--plugin");
        argv.push_back(options.pluginPath);
        const std::string output = options.workDirectory + "/search-child.out";
        const ChildOutcome outcome = RunChild(argv, &env, output);

        std::vector<double> ratio, searchPerGiB, grepPerGiB, wall;
        long baseKiB = -1;
        bool resetWorked = false, countsAgree = true;
        std::string failure = outcome.started ? "" : "child did not start";
        FILE* lines = fopen(output.c_str(), "re");
        char buffer[2048];
        while (lines != nullptr && fgets(buffer, sizeof buffer, lines) != nullptr) {
            const std::string line = buffer;
            if (line.rfind("error", 0) == 0) failure = line.substr(6, line.size() - 7);
            if (line.rfind("memory", 0) == 0) {
                Fields f = ParseFields(line);
                baseKiB = static_cast<long>(f["base_kib"]);
                resetWorked = f["reset"] != 0;
            }
            if (line.rfind("round", 0) != 0) continue;
            Fields f = ParseFields(line);
            if (f["status"] != 0 || f["grep_ok"] == 0 || f["cpu"] <= 0) {
                failure = "Read status " + std::to_string(static_cast<int>(f["status"]));
                continue;
            }
            if (f["entries"] != f["grep_count"] || f["entries"] != f["expected"]) {
                countsAgree = false;
            }
            const double gib = f["bytes"] / kGiB;
            ratio.push_back(f["cpu"] / f["grep_cpu"]);
            searchPerGiB.push_back(f["cpu"] / gib);
            grepPerGiB.push_back(f["grep_cpu"] / gib);
            wall.push_back(f["wall"]);
            // The pauses counted as they happened; the block count where none were seen.
            const double paused = f["pauses"] > 0 ? f["pauses"] : f["blocks"];
            wallRatio.push_back(f["wall"] / (paused * 0.005));
            pauses.push_back(f["pauses"]);
            blocks.push_back(f["blocks"]);
            if (baseKiB >= 0)
                memoryMiB.push_back((f["peak_kib"] - static_cast<double>(baseKiB)) / 1024);
            if (f["pauses"] != f["blocks"]) {
                report.Note(std::string(zone.label) + ": pauses counted " +
                            FormatNumber(f["pauses"]) + ", blocks of the files " +
                            FormatNumber(f["blocks"]));
            }
        }
        if (lines != nullptr) fclose(lines);
        if (ratio.empty()) {
            report.Missing(cpuName, kCpuLimit, failure.empty() ? "no result" : failure);
            continue;
        }
        report.Target(cpuName, Summarize(ratio), kCpuLimit);
        report.Detail(std::string("search CPU, ") + zone.label, Summarize(searchPerGiB), "s/GiB");
        report.Detail(std::string("grep -c -F CPU, ") + zone.label, Summarize(grepPerGiB), "s/GiB");
        report.Detail(std::string("search wall, ") + zone.label, Summarize(wall), "s");
        if (!countsAgree) {
            report.Note(std::string(zone.label) +
                        ": entries found by the search differ from grep's count");
        }
        if (!resetWorked) {
            report.Note(std::string(zone.label) +
                        ": VmHWM could not be reset; the peak includes the set-up");
        }
    }
    if (wallRatio.empty()) {
        report.Missing("search wall / (blocks x 5 ms)", kWallLimit, "no search result");
        report.Missing("peak RSS above the loaded plug-in, search", kMemoryLimitMiB,
                       "no search result", " MiB");
        return;
    }
    report.Target("search wall / (blocks x 5 ms), all zones", Summarize(wallRatio), kWallLimit);
    report.Target("peak RSS above the loaded plug-in during the search", Summarize(memoryMiB),
                  kMemoryLimitMiB, " MiB", true);
    report.Detail("pauses per search (counted)", Summarize(pauses), "");
    report.Detail("blocks per search (from the file sizes)", Summarize(blocks), "");
}

}  // namespace logpi::bench
