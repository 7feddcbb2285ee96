// Clocks, CPU time, resident memory and the summary of repeated rounds.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace logpi::bench {

double MonotonicSeconds();
// User plus system time of a rusage record, in seconds.
double CpuSeconds(const rusage& usage);
double SelfCpuSeconds();

// A field of /proc/self/status in KiB (e.g. "VmRSS", "VmHWM"); -1 when absent.
long ProcStatusKiB(const char* field);
// Starts VmHWM afresh from the current RSS; false where the kernel refuses.
bool ResetPeakRss();

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
    size_t rounds = 0;
};
Summary Summarize(std::vector<double> values);

// Keeps the compiler from dropping a computation whose result is unused.
template <typename T>
inline void KeepAlive(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

}  // namespace logpi::bench
