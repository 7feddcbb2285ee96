#include "tests/syscall_faults.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>

namespace {

int closeError = 0;
FILE* released = nullptr;
int repeatedCloses = 0;

using CloseFunction = int (*)(FILE*);

CloseFunction RealClose() {
    static const auto real = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "fclose"));
    return real;
}

}  // namespace

extern "C" int fclose(FILE* stream) {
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

int RepeatedCloses() { return repeatedCloses; }

}  // namespace logpi::testing
