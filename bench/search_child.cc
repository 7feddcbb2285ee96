// One process that loads the plug-in over a copy of the cached log directory
// and runs the search and grep in turns. The parent starts one per time zone.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "bench/child_process.h"
#include "bench/search_bench.h"
#include "bench/search_data.h"
#include "bench/sleep_counter.h"
#include "bench/workspace.h"
#include "host/core/reference_core.h"

namespace logpi::bench {
namespace {

// Hard links keep the cache untouched while the plug-in adds today's file.
bool LinkInto(const std::string& from, const std::string& to) {
    // A hard link fails when cache and workspace lie on different file systems; the symbolic link
    // then takes over. It stores `from` just as given, so a relative path would be looked up from
    // the link's own folder.
    return link(from.c_str(), to.c_str()) == 0 || symlink(from.c_str(), to.c_str()) == 0;
}

// stat follows symbolic links, so a linked day file reports the size of its data in the cache. A
// file that cannot be examined adds 0.
uint64_t FileBytes(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

struct GrepRun {
    double cpu = 0;
    double wall = 0;
    uint64_t count = 0;
    bool ok = false;
};

// Runs one peer over the same files the plug-in searches, with its output sent to `output`, then
// adds up the counts found there. The output file is reused by the next run, so the total has to
// be read before returning.
GrepRun RunGrep(const SearchPeer& peer, const std::string& logs,
                const std::vector<std::string>& files, const std::string& output) {
    std::vector<std::string> argv = peer.argv;
    for (const std::string& name : files) argv.push_back(logs + "/" + name);
    // In the C locale grep matches plain bytes, so the caller's locale cannot change its speed
    // through multibyte decoding.
    const std::vector<std::string> env = EnvironmentWith("LC_ALL", "C");
    const ChildOutcome outcome = RunChild(argv, &env, output);
    GrepRun run;
    // grep exits 1 when nothing matched in any file; both are normal here.
    run.ok = outcome.started && (outcome.exitStatus == 0 || outcome.exitStatus == 1);
    run.cpu = CpuSeconds(outcome.usage);
    run.wall = outcome.wallSeconds;
    if (FILE* counts = fopen(output.c_str(), "re")) {
        char line[4096];
        while (fgets(line, sizeof line, counts) != nullptr) {
            // With several files each line reads like "logs/a.txt:17", and the number after the
            // last colon counts, here 17. A line without a colon is read as a bare number.
            const char* colon = strrchr(line, ':');
            run.count += strtoull(colon != nullptr ? colon + 1 : line, nullptr, 10);
        }
        fclose(counts);
    }
    return run;
}

}  // namespace

int RunSearchChild(const Options& options, int rounds) {
    SearchData data;
    if (!PrepareSearchData(options.searchDataDirectory(), options.searchBytes(),
                           options.searchDays(), &data)) {
        printf("error cannot prepare the day files\n");
        return 2;
    }
    // The workspace changes the working directory, so the paths used from here on, such as the
    // plug-in's and the cache's, must still hold from inside it.
    Workspace workspace(options.workDirectory, "search");
    // The day files carry dates from 2023. These settings must be in place before the plug-in
    // opens, or an age limit could remove files the search is meant to find.
    workspace.WriteKeepEverythingSettings();
    const std::string logs = workspace.logDirectory();
    for (const std::string& name : data.files) {
        if (!LinkInto(data.directory + "/" + name, logs + "/" + name)) {
            printf("error cannot link %s\n", name.c_str());
            return 2;
        }
    }

    std::string error;
    auto library = host::PluginLibrary::Open(options.pluginPath, &error);
    if (!library) {
        printf("error %s\n", error.c_str());
        return 2;
    }
    // Declared after `library` and therefore destroyed before it, because the core works on the
    // loaded plug-in.
    host::ReferenceCore core(*library);
    core.keepMessages = false;
    uint64_t documents = 0, entries = 0;
    core.onMessage = [&](const host::RecordedMessage& message) {
        ++documents;
        const std::string_view text = message.text;
        // The leading space keeps out attributes whose names merely end in Level. The needle is 8
        // characters long, so `at + 8` resumes right behind the match.
        for (size_t at = text.find(" Level=\""); at != std::string_view::npos;
             at = text.find(" Level=\"", at + 8)) {
            ++entries;
        }
    };
    core.Load();
    if (core.Open() != 0) {
        printf("error Open failed\n");
        return 2;
    }

    // Everything the walk will read, today's file included.
    const std::vector<std::string> files = ListFiles(logs);
    uint64_t blocks = 0, bytes = 0;
    for (const std::string& name : files) {
        blocks += CountScanBlocks(logs + "/" + name);
        bytes += FileBytes(logs + "/" + name);
    }
    const std::string grepOutput = workspace.path() + "/grep.out";
    const std::vector<SearchPeer> peers = SearchPeers();
    RunGrep(peers.front(), logs, files, grepOutput);  // warms the page cache
    std::vector<GrepRun> runs(peers.size());
    auto runPeers = [&] {
        for (size_t p = 0; p < peers.size(); ++p) {
            runs[p] = RunGrep(peers[p], logs, files, grepOutput);
        }
    };

    // Level 100 is what `data.critical` counts; that figure is printed as `expected` next to the
    // entries found.
    const std::string request =
        "<Tuka Type=\"0\" Start=\"0\" End=\"2147483646\"><Logs ID=\"524288\" "
        "Level=\"100\"/></Tuka>";
    // Taken before the first search, so that the peak can be set against it. The peak is reset
    // just once, which makes peak_kib a running maximum over the rounds; where the reset fails, it
    // also covers start-up.
    const long baseKiB = ProcStatusKiB("VmRSS");
    const bool reset = ResetPeakRss();
    printf("memory base_kib %ld reset %d\n", baseKiB, reset ? 1 : 0);
    for (int round = 0; round < rounds; ++round) {
        // Peers run before the search in even rounds and after it in odd ones, so a machine that
        // slows down steadily does not favour one side.
        if (round % 2 == 0) runPeers();

        documents = entries = 0;
        // The tally grows for the whole life of the process, so a round's pauses are the
        // difference between two snapshots.
        const SleepTally sleepsBefore = Sleeps();
        const double cpu0 = SelfCpuSeconds();
        const double wall0 = MonotonicSeconds();
        const int32_t status = core.Read(0x30000, request);
        const double wall = MonotonicSeconds() - wall0;
        const double cpu = SelfCpuSeconds() - cpu0;
        const SleepTally sleepsAfter = Sleeps();
        const long peakKiB = ProcStatusKiB("VmHWM");


        // The same search with its pauses skipped: what the walk's own work costs.
        const uint64_t pacedEntries = entries;
        entries = 0;
        SkipSleeps(true);
        const double workCpu0 = SelfCpuSeconds();
        const int32_t workStatus = core.Read(0x30000, request);
        const double workCpu = SelfCpuSeconds() - workCpu0;
        // Must be switched off again before the next round, whose first search is timed with its
        // real pauses.
        SkipSleeps(false);
        const uint64_t workEntries = entries;
        entries = pacedEntries;
        if (round % 2 == 1) runPeers();
        std::string peerFields;
        for (size_t p = 0; p < peers.size(); ++p) {
            char fields[256];
            // Each field name starts with the peer's key: a key "x" gives " x_cpu 0.120000 x_wall
            // 0.130000 x_ok 1 x_count 42".
            snprintf(fields, sizeof fields, " %s_cpu %.6f %s_wall %.6f %s_ok %d %s_count %" PRIu64,
                     peers[p].key.c_str(), runs[p].cpu, peers[p].key.c_str(), runs[p].wall,
                     peers[p].key.c_str(), runs[p].ok ? 1 : 0, peers[p].key.c_str(), runs[p].count);
            peerFields += fields;
        }
        printf("round status %d cpu %.6f wall %.6f entries %" PRIu64 " documents %" PRIu64
               " pauses %" PRIu64 " slept %.6f blocks %" PRIu64 " bytes %" PRIu64
               " peak_kib %ld expected %" PRIu64 " work_status %d work_cpu %.6f work_entries %" PRIu64
               "%s\n",
               status, cpu, wall, entries, documents, sleepsAfter.calls - sleepsBefore.calls,
               sleepsAfter.sleptSeconds - sleepsBefore.sleptSeconds, blocks, bytes, peakKiB,
               data.critical, workStatus, workCpu, workEntries, peerFields.c_str());
        // Output to a pipe is buffered in full, so without the flush a crash in a later round
        // would lose the finished ones.
        fflush(stdout);
    }
    core.Close();
    core.Unload();
    return 0;
}

}  // namespace logpi::bench
