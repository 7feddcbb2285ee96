#pragma once

#include <string>
#include <vector>

#include "bench/options.h"
#include "bench/report.h"

namespace logpi::bench {

// The search over the cached day files, once per time zone, each in a child
// process of this program: CPU against grep, wall time against the pauses,
// peak memory above the loaded plug-in.
void RunSearchBench(const Options& options, Report& report);

// The child's side: prints one line per round and one memory line.
int RunSearchChild(const Options& options, int rounds);

// GNU grep, for the comparison.
std::string GrepPath();

// A program that counts the level-100 lines of the files named after its
// arguments, run in the same round as the search.
struct SearchPeer {
    std::string key;    // names its fields in the child's lines
    std::string label;  // names its rows
    std::vector<std::string> argv;
};
// grep -F first, the one the targets are set against; ripgrep only where installed.
std::vector<SearchPeer> SearchPeers();
// The target row of one time zone, e.g. "TZ unset".
std::string SearchCpuRowName(const std::string& zone);
std::string SearchWorkRowName(const std::string& zone);

}  // namespace logpi::bench
