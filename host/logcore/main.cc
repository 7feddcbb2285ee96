// logcore: reads the log of liblogpi.so and drives the plug-in from a shell.
#include <clocale>
#include <csignal>
#include <ctime>

#include "host/logcore/cli.h"

int main(int argc, char** argv) {
    // A reader that closed the pipe is seen as EPIPE on the next write, and
    // ends the program quietly rather than killing it.
    std::signal(SIGPIPE, SIG_IGN);
    // A --grep pattern's characters are those of the user's locale (UTF-8,
    // say); set once, before the viewer's threads match any.
    std::setlocale(LC_CTYPE, "");
    return logpi::logcore::RunCommandLine(argc, argv, static_cast<int64_t>(std::time(nullptr)));
}
