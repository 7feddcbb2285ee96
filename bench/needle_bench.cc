// The reader's substring searcher against glibc's memmem: every place of each
// needle in a file held in memory, the best of several rounds.
//   logcore_needle_bench FILE NEEDLE...
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host/reader/needle_search.h"

namespace {

// Only differences between two readings mean anything; the monotonic clock keeps a change of the
// wall time out of them.
double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The best seconds of `rounds` calls of `count`, and the count it gave.
template <typename Count>
double Best(int rounds, Count count, size_t* found) {
    // Other work on the machine can only lengthen a round, so the minimum comes closest to the
    // true cost. Each round overwrites *found, and the last one's count stays.
    double best = 1e9;
    for (int i = 0; i < rounds; ++i) {
        const double start = Now();
        *found = count();
        best = std::min(best, Now() - start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: logcore_needle_bench FILE NEEDLE...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    if (!in || text.empty()) {
        fprintf(stderr, "logcore_needle_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    const char* const end = text.data() + text.size();
    const double megabytes = static_cast<double>(text.size()) / 1048576;
    constexpr int kRounds = 7;
    bool same = true;
    for (int i = 2; i < argc; ++i) {
        const std::string needle = argv[i];
        size_t byMemmem = 0, bySearch = 0, byFolding = 0;
        const double memmemSeconds = Best(
            kRounds,
            [&] {
                size_t n = 0;
                // The step after a hit is one byte, not the needle's length, so overlapping places
                // count: "aa" occurs three times in "aaaa".
                for (const char* at = text.data();; ++at) {
                    at = static_cast<const char*>(
                        memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size()));
                    if (at == nullptr) return n;
                    ++n;
                }
            },
            &byMemmem);
        // Steps exactly as the memmem loop does; otherwise the two counts could not be compared.
        const auto searchWith = [&](const logpi::reader::NeedleSearch& search) {
            size_t n = 0;
            for (const char* at = text.data();; ++at) {
                at = search.Find(at, end);
                if (at == nullptr) return n;
                ++n;
            }
        };
        // Built outside the timed calls, so preparing a needle is not in the figures.
        const logpi::reader::NeedleSearch exact(needle, false), folding(needle, true);
        const double searchSeconds = Best(
            kRounds, [&] { return searchWith(exact); }, &bySearch);
        const double foldingSeconds = Best(
            kRounds, [&] { return searchWith(folding); }, &byFolding);
        // The ratio is one of times: 0.05 s against memmem's 0.10 s prints 0.50x, and below 1 the
        // searcher is faster.
        printf(
            "  %-22s memmem %6.2f GB/s   searcher %6.2f GB/s (%.2fx memmem's time)   "
            "ignoring case %6.2f GB/s   %zu places\n",
            ("'" + needle + "'").c_str(), megabytes / 1024 / memmemSeconds,
            megabytes / 1024 / searchSeconds, searchSeconds / memmemSeconds,
            megabytes / 1024 / foldingSeconds, bySearch);
        // Exact search must agree with memmem to the place. Ignoring case may find more but never
        // fewer, since every exact match also matches folded. A failure still lets the remaining
        // needles run and only changes the exit status.
        if (bySearch != byMemmem || byFolding < bySearch) {
            printf("  FAIL: '%s': memmem found %zu, the searcher %zu\n", needle.c_str(), byMemmem,
                   bySearch);
            same = false;
        }
    }
    return same ? 0 : 1;
}
