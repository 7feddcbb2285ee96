#include "tests/syscall_faults.h"

#include <dlfcn.h>
#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>

namespace {

int closeError = 0;
int flushError = 0;
FILE* released = nullptr;
int repeatedCloses = 0;

using CloseFunction = int (*)(FILE*);

CloseFunction RealClose() {
    static const auto real = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "fclose"));
    return real;
}

}  // namespace

// Visible to the shared libraries of the process, wx among them.
extern "C" __attribute__((visibility("default"))) int fflush(FILE* stream) {
    static const auto real = reinterpret_cast<int (*)(FILE*)>(dlsym(RTLD_NEXT, "fflush"));
    if (flushError == 0 || stream == nullptr || __fpending(stream) == 0) return real(stream);
    const int error = flushError;
    flushError = 0;
    __fpurge(stream);
    errno = error;
    return EOF;
}

extern "C" __attribute__((visibility("default"))) int fclose(FILE* stream) {
    if (stream != nullptr && stream == released) {
        ++repeatedCloses;
        errno = EBADF;
        return EOF;
    }
    if (closeError == 0) return RealClose()(stream);
    const int error = closeError;
    closeError = 0;
    RealClose()(stream);
    released = stream;
    errno = error;
    return EOF;
}

namespace logpi::testing {

void FailNextClose(int error) {
    closeError = error;
    released = nullptr;
    repeatedCloses = 0;
}

void FailNextFlush(int error) { flushError = error; }

int RepeatedCloses() {
    // The released stream's memory may serve the next stream opened: watch no longer.
    released = nullptr;
    return repeatedCloses;
}

}  // namespace logpi::testing
