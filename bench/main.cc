// logpi_bench: measures the plug-in against its floors and prints every figure.
//   logpi_bench [--quick] [--rounds N] [--search-rounds N] [--no-callgrind]
//               [--only write|line|search] [--plugin PATH]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/callgrind_bench.h"
#include "bench/line_writer_bench.h"
#include "bench/options.h"
#include "bench/report.h"
#include "bench/search_bench.h"
#include "bench/write_bench.h"

namespace {

// Returns 2 for main to pass on, so a bad command line can be told from a finished run, which
// exits with 0.
int Usage() {
    fprintf(stderr,
            "usage: logpi_bench [--quick] [--rounds N] [--search-rounds N] [--no-callgrind]\n"
            "                   [--only write|line|search] [--plugin PATH]\n");
    return 2;
}

}  // namespace

// Parses the arguments, then either does the work of a child process or runs the chosen benches
// one after another into a single Report. Progress lines go to stderr, which keeps them out of the
// tables on stdout.
int main(int argc, char** argv) {
    using namespace logpi::bench;
    Options options;
    bool roundsGiven = false, searchRoundsGiven = false;
    int searchChildRounds = 0;
    const char* callgrindPart = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches no branch below and ends in
        // Usage().
        const bool hasValue = i + 1 < argc;
        if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--rounds" && hasValue) {
            // atoi gives 0 for text that is no number; max lifts that, and negative counts, to one
            // round.
            options.rounds = std::max(1, atoi(argv[++i]));
            roundsGiven = true;
        } else if (arg == "--search-rounds" && hasValue) {
            options.searchRounds = std::max(1, atoi(argv[++i]));
            searchRoundsGiven = true;
        } else if (arg == "--no-callgrind") {
            options.callgrind = false;
        } else if (arg == "--plugin" && hasValue) {
            options.pluginPath = argv[++i];
        } else if (arg == "--only" && hasValue) {
            const std::string part = argv[++i];
            // Naming one part switches the other three off, whatever earlier arguments set.
            options.write = part == "write";
            options.lineWriter = part == "line";
            options.search = part == "search";
            options.callgrind = part == "callgrind";
        } else if (arg == "--search-child" && hasValue) {
            searchChildRounds = std::max(1, atoi(argv[++i]));
        } else if (arg == "--callgrind-part" && hasValue) {
            callgrindPart = argv[++i];
        } else {
            return Usage();
        }
    }
    // Applied after the loop so that the order of arguments does not matter: "--rounds 7 --quick"
    // keeps 7 rounds, while --quick alone lowers 11 to 5.
    if (options.quick) {
        if (!roundsGiven) options.rounds = 5;
        if (!searchRoundsGiven) options.searchRounds = 3;
    }
    // RunSearchBench starts this same program with --search-child. That process has to leave here,
    // or it would run the benches again and mix tables into the lines its parent parses. Zero
    // means the option was not given, as the parser stores at least 1.
    if (searchChildRounds > 0) return RunSearchChild(options, searchChildRounds);
    if (callgrindPart != nullptr) return RunCallgrindPart(options, callgrindPart);

    Report report;
    report.Note(std::string("plug-in: ") + options.pluginPath);
    if (options.write) {
        fprintf(stderr, "Write against the syscall floor...\n");
        RunWriteBench(options, report);
    }
    if (options.lineWriter) {
        fprintf(stderr, "line writer against spdlog...\n");
        RunLineWriterBench(options, report);
    }
    if (options.callgrind) {
        fprintf(stderr, "instruction counts under callgrind...\n");
        RunCallgrindBench(options, report);
    }
    if (options.search) {
        fprintf(stderr, "search, three time zones, %d rounds each...\n", options.searchRounds);
        RunSearchBench(options, report);
    }
    report.Print();
    return 0;
}
