// The least a reader's output thread does with bytes it has made: write them
// into its output, a megabyte at a time, with the pipe widened as logcore
// widens it. Here the bytes come from a file in the page cache.
//   logcore_pipe_floor FILE | consumer
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: logcore_pipe_floor FILE\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::perror(argv[1]);
        return 1;
    }
    (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
    constexpr size_t kPiece = 1 << 20;
    const std::unique_ptr<char[]> piece(new char[kPiece]);
    for (;;) {
        const ssize_t got = read(in, piece.get(), kPiece);
        if (got <= 0) return got == 0 ? 0 : 1;
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = write(STDOUT_FILENO, piece.get() + put, size_t(got - put));
            if (wrote <= 0) return 1;
            put += wrote;
        }
    }
}
