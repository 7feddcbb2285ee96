#include "bench/write_bench.h"

#include <vector>

#include "bench/write_fixture.h"

namespace logpi::bench {
namespace {

constexpr double kLimit = 1.3;

}  // namespace

void RunWriteBench(const Options& options, Report& report) {
    const char* xmlName = "Write (log_msg) / syscall floor";
    const char* textName = "Write (plain text) / syscall floor";
    WriteFixture fixture(options.workDirectory, options.pluginPath);
    if (!fixture.problem().empty()) {
        report.Missing(xmlName, kLimit, fixture.problem());
        report.Missing(textName, kLimit, fixture.problem());
        return;
    }

    const int chunks = options.quick ? 8 : 20;
    const int perChunk = 50;
    const double calls = chunks * perChunk;
    std::vector<double> xmlMicros, textMicros, floorMicros, xmlRatio, textRatio;
    for (int round = 0; round < options.rounds; ++round) {
        double xml = 0, text = 0, base = 0;
        // Interleaved chunks, so that drift of the machine hits all three alike.
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const double t0 = MonotonicSeconds();
            for (int i = 0; i < perChunk; ++i) fixture.WriteXml();
            const double t1 = MonotonicSeconds();
            for (int i = 0; i < perChunk; ++i) fixture.floor().Call();
            const double t2 = MonotonicSeconds();
            for (int i = 0; i < perChunk; ++i) fixture.WriteText();
            const double t3 = MonotonicSeconds();
            xml += t1 - t0;
            base += t2 - t1;
            text += t3 - t2;
        }
        xmlMicros.push_back(xml / calls * 1e6);
        textMicros.push_back(text / calls * 1e6);
        floorMicros.push_back(base / calls * 1e6);
        xmlRatio.push_back(xml / base);
        textRatio.push_back(text / base);
    }

    report.Target(xmlName, Summarize(xmlRatio), kLimit);
    report.Target(textName, Summarize(textRatio), kLimit);
    report.Detail("Write, one log_msg document, 91 files in the log directory",
                  Summarize(xmlMicros), "us/call");
    report.Detail("Write, plain text", Summarize(textMicros), "us/call");
    report.Detail("syscall floor (time, localtime_r, 1 listing, statvfs, write)",
                  Summarize(floorMicros), "us/call");
}

}  // namespace logpi::bench
