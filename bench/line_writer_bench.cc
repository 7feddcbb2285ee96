/*
 * Times two ways of appending a log line to a file and judges their cost ratio against a limit. A
 * set-up problem or differing last lines end the run early with a row that has no figures.
 * Otherwise each round yields one mean time per writer and one ratio, and the median ratio is
 * judged.
 */
#include "bench/line_writer_bench.h"

#include <vector>

#include "bench/write_fixture.h"

namespace logpi::bench {
namespace {

constexpr double kLimit = 1.1;

}  // namespace

const char* const kLineWriterRow = "line writer / spdlog flushed per line";

void RunLineWriterBench(const Options& options, Report& report) {
    const char* name = kLineWriterRow;
    LineFixture fixture(options.workDirectory);
    if (!fixture.problem().empty()) {
        report.Missing(name, kLimit, fixture.problem());
        return;
    }
    const std::string difference = fixture.CompareLastLines();
    if (!difference.empty()) {
        report.Missing(name, kLimit, "the two files end with different lines");
        report.Note("line writer and spdlog: " + difference);
        return;
    }

    const int chunks = options.quick ? 8 : 20;
    const int perChunk = 200;
    const double calls = chunks * perChunk;
    std::vector<double> oursMicros, theirsMicros, ratio;
    for (int round = 0; round < options.rounds; ++round) {
        double ours = 0, theirs = 0;
        // Batches of 200 lines alternate within a round, so a slow spell of the machine falls on
        // both writers instead of skewing the ratio.
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const double t0 = MonotonicSeconds();
            for (int i = 0; i < perChunk; ++i) fixture.WriteOurs();
            const double t1 = MonotonicSeconds();
            for (int i = 0; i < perChunk; ++i) fixture.WriteTheirs();
            const double t2 = MonotonicSeconds();
            ours += t1 - t0;
            theirs += t2 - t1;
        }
        // Seconds per round become microseconds per line: 0.02 s over 20 * 200 = 4000 calls is 5
        // us.
        oursMicros.push_back(ours / calls * 1e6);
        theirsMicros.push_back(theirs / calls * 1e6);
        ratio.push_back(ours / theirs);
    }
    report.Target(name, Summarize(ratio), kLimit);
    report.Detail("WriteLogLine, one line appended and flushed", Summarize(oursMicros), "us/line");
    report.Detail("spdlog basic_file_sink_st, flush_on(trace)", Summarize(theirsMicros), "us/line");
}

}  // namespace logpi::bench
