// logcore's command line: the options before a command's name, then one of
// the subcommands (subcommands.h), checked and run.
#pragma once

#include <cstdint>

namespace logpi::logcore {

// Parses argv and runs the command it names; `now` is the time that "now",
// "today" and "-2h" refer to. Help goes to standard output. Returns the exit
// status: a fault is said on standard error in the command's voice, a usage
// error (naming the bad argument) with status 2.
int RunCommandLine(int argc, char** argv, int64_t now);

}  // namespace logpi::logcore
