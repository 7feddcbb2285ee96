// logcore as README.md's examples ran it: at 2026-12-26 10:10:00 in Berlin,
// the moment its folders' "today" and "now" refer to.
#include <clocale>
#include <csignal>

#include "host/logcore/cli.h"

namespace {

constexpr int64_t kReadmeNow = 1798276200;  // 2026-12-26T10:10:00+01:00

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::setlocale(LC_CTYPE, "");
    return logpi::logcore::RunCommandLine(argc, argv, kReadmeNow);
}
