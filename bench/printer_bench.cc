// logcore's printers alone: N entries such as the day files hold, given to
// each output form writing to /dev/null, against the raw form (the stored
// lines copied out). What the reading costs is not in these figures.
//   logcore_printer_bench [ENTRIES] [ROUNDS] [FORM]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/reader/documents.h"
#include "host/reader/entry_printer.h"
#include "host/reader/level_label.h"
#include "host/reader/stats.h"

namespace {

using logpi::reader::Entry;

// As bench/reader-bench.sh writes them: levels 25/50/75/100 at 50/30/15/5 %,
// six modules (one without a name), texts of 20 to 200 bytes, a few of them
// with a degree sign or a byte that is no UTF-8, a month of time.
// Distinct entries, fewer than printed: what a scan hands over is still in
// the cache, and so are these.
constexpr size_t kDistinct = 2048;

std::vector<Entry> MakeEntries(size_t count) {
    // Each text takes exactly two ints, because one snprintf call serves them all. The degree
    // sign's literal is split before the "C", which would otherwise be read as another hex digit
    // of the escape.
    static const char* const kTexts[] = {"Connection to 10.0.%d.%d established",
                                         "Pump %d pressure %d bar, valve open",
                                         "Temperature sensor %d reads %d \xC2\xB0"
                                         "C > limit",
                                         "Frame drop on stream %d: %d frames lost & resync",
                                         "Disk usage at %d%%, %d MB free",
                                         "Request %d completed in %d ms \"ok\""};
    static const char* const kModules[] = {"NetMgr", "Pumps",   "Sensors",
                                           "Video",  "Storage", "invalid"};
    // The fixed seed gives each run of one build the same entries, so figures from separate runs
    // compare like with like.
    std::mt19937 engine(14);
    const auto random = [&engine] { return static_cast<unsigned>(engine()); };
    std::vector<Entry> entries(count);
    int64_t time = 1767225600;  // 2026-01-01 UTC
    for (size_t i = 0; i < count; ++i) {
        Entry& entry = entries[i];
        const unsigned r = random() % 100;
        // r runs from 0 to 99: 0-49 gives level 25, 50-79 gives 50, 80-94 gives 75 and 95-99 gives
        // 100.
        entry.level = r < 50 ? 25 : r < 80 ? 50 : r < 95 ? 75 : 100;
        const unsigned module = random() % 6;
        entry.module = kModules[module];
        entry.moduleId = (module + 1) * 0x10000;
        // Time never goes back. It grows by at most 2 s per entry, so 2048 entries end no later
        // than 01:08:16 and all belong to the one day file, index 0.
        time += random() % 3;
        entry.time = time;
        char text[256];
        std::snprintf(text, sizeof text, kTexts[random() % 6], static_cast<int>(random() % 256),
                      static_cast<int>(random() % 1000));
        entry.text = text;
        // The target is 20 to 199 bytes, and the 19-byte filler is appended whole, so a text may
        // overshoot it: 30 bytes with a target of 60 grow to 49, then 68.
        const size_t length = 20 + random() % 180;
        while (entry.text.size() < length) entry.text += " retry queue buffer";
        if (random() % 1000 == 0) entry.text += " \xFF";
        char head[64];
        std::snprintf(head, sizeof head,
                      "TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=", static_cast<int>(time / 3600 % 24),
                      static_cast<int>(time / 60 % 60), static_cast<int>(time % 60), entry.level,
                      *entry.moduleId);
        // The stored line is put together from the same values as the fields, so forms that copy
        // the line and forms that use the fields show the same entry.
        entry.line = head + entry.text;
        // Neighbouring entries alternate between folders 0 and 1; kDistinct is even, so this holds
        // across the wrap-around too.
        entry.folder = static_cast<int>(i % 2);
        entry.dayFile = 0;
    }
    return entries;
}

// The std::function is called once per timed run, not per entry, so its indirection does not weigh
// on the result.
double Seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // MakeEntries computes the TM= fields by plain division, that is in UTC; this makes local time
    // in the process agree with them.
    setenv("TZ", "UTC", 1);
    const std::vector<Entry> entries = MakeEntries(std::min(count, kDistinct));
    const std::vector<std::string> dayFiles = {"/var/log/device/logs/20260101.txt"};
    FILE* null = std::fopen("/dev/null", "w");
    if (null == nullptr) return 1;

    using logpi::reader::Format;
    struct Form {
        const char* name;
        std::function<void()> run;
    };
    const auto printed = [&](Format format, size_t folders) {
        // `format` and `folders` are parameters of the outer lambda and gone by the time the inner
        // one runs, so they are copied. What is captured by reference lives in main until the end.
        return [&, format, folders] {
            logpi::reader::Presentation how;
            how.levels = logpi::reader::NamedLevels();
            how.folderLabels.assign(folders, "gw1");
            how.dayFiles = &dayFiles;
            how.moduleNames = {"NetMgr", "Pumps", "Sensors", "Video", "Storage", "invalid"};
            auto printer = logpi::reader::MakeEntryPrinter(format, null, std::move(how));
            size_t inDay = 0;
            for (size_t i = 0; i < count; ++i) {
                const Entry& entry = entries[i % entries.size()];
                printer->Print(entry);
                // Day ends are simulated by count, as the entries' dates do not change: a million
                // entries give 20 calls.
                if (++inDay == 50000) {
                    printer->EndOfDay();
                    inDay = 0;
                }
            }
            printer->Finish();
        };
    };
    const std::vector<Form> forms = {
        {"raw", printed(Format::kRaw, 1)},
        {"cat", printed(Format::kCat, 1)},
        {"jsonl", printed(Format::kJsonl, 1)},
        {"table", printed(Format::kTable, 1)},
        {"table, two folders", printed(Format::kTable, 2)},
        {"short-iso", printed(Format::kShortIso, 1)},
        {"stats (counting only)",
         [&] {
             // Writes no output. Checking the total proves that every entry was counted and makes
             // the program use the result.
             logpi::reader::Stats stats(logpi::reader::Bucket::kHour, false);
             for (size_t i = 0; i < count; ++i) stats.Add(entries[i % entries.size()]);
             if (stats.total() != count) std::abort();
         }},
    };
    const std::string only = argc > 3 ? argv[3] : "";
    std::vector<std::vector<double>> times(forms.size());
    // Each round runs the forms in turn, so a slow spell of the machine falls on several forms
    // instead of on all samples of one.
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < forms.size(); ++i) {
            // The raw form runs whatever FORM says, because every ratio is divided by its median.
            // Forms left out record 0 and still get a row, of zeros.
            const bool wanted = only.empty() || only == forms[i].name || i == 0;
            times[i].push_back(wanted ? Seconds(forms[i].run) : 0);
        }
    }
    std::vector<double> medians;
    for (auto& samples : times) {
        std::sort(samples.begin(), samples.end());
        // The middle sample: the third of five. An even count takes the upper of the two middle
        // ones.
        medians.push_back(samples[samples.size() / 2]);
    }
    std::printf("%zu entries, median of %d rounds, to /dev/null\n\n", count, rounds);
    std::printf("| Form | ns/entry | / raw |\n|---|---:|---:|\n");
    for (size_t i = 0; i < forms.size(); ++i) {
        // A median of 0.25 s over 1,000,000 entries prints 250.0 ns; with raw at 0.05 s the ratio
        // is 5.00.
        std::printf("| %s | %.1f | %.2f |\n", forms[i].name,
                    medians[i] * 1e9 / static_cast<double>(count), medians[i] / medians[0]);
    }
    std::fclose(null);
    return 0;
}
