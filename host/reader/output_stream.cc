#include "host/reader/output_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/reader/command_error.h"

namespace logpi::reader {

void WidenPipe(FILE* out) {
    const int descriptor = fileno(out);
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    // Refused past the system's limit: the pipe then stays as it is.
    (void)fcntl(descriptor, F_SETPIPE_SZ, 1 << 20);
}

void CheckOutput(FILE* out) {
    if (std::ferror(out) == 0) return;
    const int error = errno;
    if (error == EPIPE) throw OutputClosed();
    throw Failure(std::string("cannot write the output: ") + std::strerror(error));
}

}  // namespace logpi::reader
