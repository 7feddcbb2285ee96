// What one run of the benchmark program measures and where it keeps its files.
#pragma once

#include <cstdint>
#include <string>

namespace logpi::bench {

struct Options {
    bool quick = false;
    // Rounds of the Write and line-writer comparisons.
    int rounds = 11;
    // Rounds of the search per time zone; each takes the full pause time.
    int searchRounds = 3;
    bool callgrind = true;
    bool write = true;
    bool lineWriter = true;
    bool search = true;
    std::string pluginPath = LOGPI_PLUGIN_PATH;
    std::string dataDirectory = LOGPI_BENCH_DATA_DIR;
    std::string workDirectory = LOGPI_BENCH_WORK_DIR;

    // Day files searched: 256 MiB over 90 days, or a small set with --quick.
    uint64_t searchBytes() const { return quick ? (16ull << 20) : (256ull << 20); }
    int searchDays() const { return 90; }
    std::string searchDataDirectory() const {
        return dataDirectory + (quick ? "/search-16MiB" : "/search-256MiB");
    }
};

}  // namespace logpi::bench
