/*
 * Takes the place of the C library's fclose, fflush and time, and passes each call on to the real
 * one, found through dlsym with RTLD_NEXT, unless a test has asked for a fault. The functions at
 * the end set plain globals that the replacements read without locking, so faults are armed and
 * met on one thread. An armed close or flush error is spent by the call that reports it, while a
 * faked clock stays until it is switched off.
 */
#include "tests/syscall_faults.h"

#include <dlfcn.h>
#include <stdio_ext.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

bool clockFaked = false;
int64_t fakeSeconds = 0;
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

extern "C" __attribute__((visibility("default"))) time_t time(time_t* out) {
    static const auto real = reinterpret_cast<time_t (*)(time_t*)>(dlsym(RTLD_NEXT, "time"));
    if (!clockFaked) return real(out);
    const auto seconds = static_cast<time_t>(fakeSeconds);
    if (out != nullptr) *out = seconds;
    return seconds;
}

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
// What time() becomes in a 32-bit object built with 64-bit time.
extern "C" __attribute__((visibility("default"))) int64_t __time64(int64_t* out) {
    static const auto real = reinterpret_cast<int64_t (*)(int64_t*)>(dlsym(RTLD_NEXT, "__time64"));
    if (!clockFaked) return real(out);
    if (out != nullptr) *out = fakeSeconds;
    return fakeSeconds;
}
#endif

// Visible to the shared libraries of the process, wx among them.
extern "C" __attribute__((visibility("default"))) int fflush(FILE* stream) {
    static const auto real = reinterpret_cast<int (*)(FILE*)>(dlsym(RTLD_NEXT, "fflush"));
    // fflush(nullptr) means every open stream, and a stream with nothing pending has no write to
    // fail; both go to the real call and leave the fault armed.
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
    // The real close runs before errno is set because it may change errno; released keeps only the
    // pointer value, to be compared and not dereferenced.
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

void FakeClock(int64_t seconds) {
    fakeSeconds = seconds;
    clockFaked = true;
}

void RealClock() { clockFaked = false; }

void FailNextFlush(int error) { flushError = error; }

int RepeatedCloses() {
    // The released stream's memory may serve the next stream opened: watch no longer.
    released = nullptr;
    return repeatedCloses;
}

}  // namespace logpi::testing
