/*
 * Reads clocks and kernel counters and reduces repeated rounds to a median with its extremes.
 * Nothing is kept between calls, so a caller measures by reading before and after the work and
 * subtracting.
 */
#include "bench/measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace logpi::bench {

// The zero point of this clock is arbitrary, so only differences between two readings mean
// anything.
double MonotonicSeconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double CpuSeconds(const rusage& usage) {
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double SelfCpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

long ProcStatusKiB(const char* field) {
    FILE* status = fopen("/proc/self/status", "re");
    if (status == nullptr) return -1;
    const size_t length = strlen(field);
    char line[256];
    long value = -1;
    while (fgets(line, sizeof line, status) != nullptr) {
        // The colon test demands the whole name; without it "Vm" would match the line of "VmRSS".
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            value = strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    fclose(status);
    return value;
}

bool ResetPeakRss() {
    FILE* refs = fopen("/proc/self/clear_refs", "we");
    if (refs == nullptr) return false;
    const bool written = fputs("5", refs) >= 0;
    // fputs may only fill the stdio buffer, so a refusal by the kernel can first show up in
    // fclose.
    return fclose(refs) == 0 && written;
}

Summary Summarize(std::vector<double> values) {
    Summary summary;
    summary.rounds = values.size();
    if (values.empty()) return summary;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Sorted 1, 2, 9 gives 2; sorted 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    summary.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    summary.min = values.front();
    summary.max = values.back();
    return summary;
}

}  // namespace logpi::bench
