// logcore: drives liblogpi.so from a shell.
#include <cstdio>
#include <ctime>
#include <exception>

#include "host/logcore/cli.h"
#include "host/logcore/commands.h"

int main(int argc, char** argv) {
    using namespace logpi::logcore;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    try {
        const CommandLine line = ParseCommandLine(argc, argv, now);
        switch (line.command) {
            case Command::kHelp:
                break;
            case Command::kVersion:
                RunVersion(line.setup);
                break;
            case Command::kWrite:
                RunWrite(line.setup, line.write);
                break;
            case Command::kSearch:
                RunSearch(line.setup, line.search);
                break;
            case Command::kConfig:
                RunConfig(line.setup, line.config);
                break;
            case Command::kDemo:
                RunDemo(line.setup, line.demo, now);
                break;
        }
    } catch (const CommandError& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "logcore: %s\n", error.what());
        return error.exitStatus();
    } catch (const std::exception& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "logcore: %s\n", error.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
