// Day files for the search benchmark, generated once and kept in a cache
// folder: realistic texts of 20 to 200 bytes, levels 25/50/75/100 with 5% at
// 100, a handful of modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace logpi::bench {

struct SearchData {
    std::string directory;
    std::vector<std::string> files;
    uint64_t bytes = 0;
    uint64_t lines = 0;
    uint64_t critical = 0;  // lines at level 100
};

// Reuses the files in `directory` when they were made with the same figures.
bool PrepareSearchData(const std::string& directory, uint64_t bytes, int days, SearchData* data);

// The fixed string that finds exactly the level-100 lines.
inline constexpr const char* kCriticalMarker = "LV=100;";

// How many blocks the walk reads from this file: it reads up to 65,536 bytes
// and steps back to the start of the last, incomplete line.
uint64_t CountScanBlocks(const std::string& path);

}  // namespace logpi::bench
