// logcore: reads the log of liblogpi.so and drives the plug-in from a shell.
#include <malloc.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string_view>

#include "host/logcore/cli.h"
#include "host/logcore/commands.h"
#ifdef LOGPI_FORWARD
#include "host/forward/forward_command.h"
#endif
#include "host/reader/output.h"
#include "host/reader/reading_query.h"

int main(int argc, char** argv) {
    using namespace logpi::logcore;
    using logpi::reader::CommandError;
    using logpi::reader::OutputClosed;
    namespace forward = logpi::forward;
    namespace reader = logpi::reader;
    // A reader that closed the pipe is seen as EPIPE on the next write, and
    // ends the program quietly rather than killing it.
    std::signal(SIGPIPE, SIG_IGN);
    // A --grep pattern's characters are those of the user's locale (UTF-8,
    // say); set once, before the viewer's threads match any.
    std::setlocale(LC_CTYPE, "");
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
#ifdef LOGPI_FORWARD
    if (argc > 1 && std::string_view(argv[1]) == "forward") {
        return forward::RunForwardCommand(argc, argv, now);
    }
#endif
    try {
        const CommandLine line = ParseCommandLine(argc, argv, now);
        for (const std::string& note : line.notes) {
            std::fprintf(stderr, "logcore: note: %s\n", note.c_str());
        }
        if (line.command == Command::kSearch || line.command == Command::kStats) {
            // The notes of a large day are made in parts on the pool's threads
            // and joined: with glibc's sliding threshold the parts' room stays
            // in the threads' heaps while the joined notes grow, and the day is
            // held twice. Large blocks mapped apart go back as they are freed.
            // (The viewer keeps what it reads, and gains nothing by it.)
            mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        }
        switch (line.command) {
            case Command::kHelp:
                break;
            case Command::kVersion:
                RunVersion();
                break;
            case Command::kWrite:
                RunWrite(line.setup, line.write);
                break;
            case Command::kSearch:
                RunSearch(line.setup, line.search);
                break;
            case Command::kStats:
                RunStats(line.search, line.stats);
                break;
            case Command::kConfig:
                RunConfig(line.setup, line.config);
                break;
            case Command::kServe:
                RunServe(line.search, line.serve);
                break;
            case Command::kNames:
                RunNames(line.names, line.namesOverridden);
                break;
            case Command::kDemo:
                RunDemo(line.setup, line.demo, now);
                break;
        }
    } catch (const OutputClosed&) {
        return 0;
    } catch (const CommandError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "logcore: %s\n", error.what());
        return error.exitStatus();
    } catch (const reader::QueryError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "logcore: --%s: %s\n", error.parameter().c_str(),
                     error.message().c_str());
        return 2;
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "logcore: %s\n", error.what());
        return 1;
    }
    try {
        std::fflush(stdout);
        reader::CheckOutput(stdout);
    } catch (const OutputClosed&) {
        return 0;
    } catch (const CommandError& error) {
        std::fprintf(stderr, "logcore: %s\n", error.what());
        return 1;
    }
    return 0;
}
