/*
 * Times Write through the plug-in and sets it against the bare system work, once per setup, then
 * compares a crowded log directory with a nearly empty one. Each round runs the competitors in
 * short alternating chunks and yields one ratio; the ratios of all rounds are summarised and
 * reported together with their limit. A fixture that reports a problem turns its rows into missing
 * ones, and the remaining setups still run.
 */
#include "bench/write_bench.h"

#include <vector>

#include "bench/write_fixture.h"

namespace logpi::bench {
namespace {

// Limits for the ratios: 1.1 stands for an XML Write that takes 10% longer than the syscall floor.
constexpr double kXmlLimit = 1.1;
constexpr double kTextLimit = 1.05;
constexpr double kDirectorySizeLimit = 1.2;

// Both directories in one round, in interleaved chunks.
void RunDirectorySizeBench(const Options& options, Report& report) {
    // Both fixtures live at once so their chunks can alternate. They are destroyed in reverse
    // order, which takes the process back through the directory of `many` to the one it started
    // in.
    WriteFixture many(options.workDirectory, options.pluginPath, WriteSetups()[kManyFilesSetup]);
    WriteFixture one(options.workDirectory, options.pluginPath, WriteSetups()[kOneFileSetup]);
    // The first problem found stands for both, since the ratio needs both directories.
    const std::string& problem = !many.problem().empty() ? many.problem() : one.problem();
    if (!problem.empty()) {
        report.Missing(kDirectorySizeRow, kDirectorySizeLimit, problem);
        return;
    }
    // A full round makes 20 * 25 = 500 calls per directory, a quick one 200.
    const int chunks = options.quick ? 8 : 20;
    constexpr int kPerChunk = 25;
    std::vector<double> ratio;
    for (int round = 0; round < options.rounds; ++round) {
        double manyTime = 0, oneTime = 0;
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const double t0 = MonotonicSeconds();
            for (int i = 0; i < kPerChunk; ++i) many.WriteXml();
            // One clock reading ends a chunk and starts the next, so no time falls between the
            // two.
            const double t1 = MonotonicSeconds();
            for (int i = 0; i < kPerChunk; ++i) one.WriteXml();
            const double t2 = MonotonicSeconds();
            manyTime += t1 - t0;
            oneTime += t2 - t1;
        }
        ratio.push_back(manyTime / oneTime);
    }
    report.Target(kDirectorySizeRow, Summarize(ratio), kDirectorySizeLimit);
}

}  // namespace

const char* const kDirectorySizeRow =
    "Write (log_msg), 1,000 day files / 1 day file, MaximumLogAge 1100, default floor";

// The label is the only part that tells setups apart, so labels must differ for the rows to stay
// distinct.
std::string WriteRowName(bool xml, const WriteSetup& setup) {
    return std::string(xml ? "Write (log_msg) / syscall floor, "
                           : "Write (plain text) / syscall floor, ") +
           setup.label;
}

void RunWriteBench(const Options& options, Report& report) {
    for (const WriteSetup& setup : WriteSetups()) {
        const std::string xmlName = WriteRowName(true, setup);
        const std::string textName = WriteRowName(false, setup);
        WriteFixture fixture(options.workDirectory, options.pluginPath, setup);
        if (!fixture.problem().empty()) {
            report.Missing(xmlName, kXmlLimit, fixture.problem());
            report.Missing(textName, kTextLimit, fixture.problem());
            continue;
        }

        const int chunks = options.quick ? 8 : 20;
        // Each call lists the whole log directory, so a large one gets fewer calls: 20 * 10 = 200
        // a round for 1,000 files, against 1,000 for the small setups.
        const int perChunk = setup.dayFiles > 200 ? 10 : 50;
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
            // Seconds per round become microseconds per call: 0.05 s over 1,000 calls is 50.
            xmlMicros.push_back(xml / calls * 1e6);
            textMicros.push_back(text / calls * 1e6);
            floorMicros.push_back(base / calls * 1e6);
            // Both ratios divide by the floor of their own round, so a slow round weighs on both
            // sides of the fraction.
            xmlRatio.push_back(xml / base);
            textRatio.push_back(text / base);
        }

        report.Target(xmlName, Summarize(xmlRatio), kXmlLimit);
        report.Target(textName, Summarize(textRatio), kTextLimit);
        report.Detail(std::string("Write, one log_msg document, ") + setup.label,
                      Summarize(xmlMicros), "us/call");
        report.Detail(std::string("Write, plain text, ") + setup.label, Summarize(textMicros),
                      "us/call");
        report.Detail(
            std::string("syscall floor (time, localtime_r, 1 listing, statvfs, write), ") +
                setup.label,
            Summarize(floorMicros), "us/call");
    }
    // Runs after the loop, when the fixtures of the single setups are gone again.
    RunDirectorySizeBench(options, report);
}

}  // namespace logpi::bench
