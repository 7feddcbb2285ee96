// Runs a program as a child and collects its own resource usage.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace logpi::bench {

struct ChildOutcome {
    bool started = false;
    int exitStatus = -1;  // the exit code, or -1 when it did not exit normally
    rusage usage{};       // of this child alone (wait4)
    double wallSeconds = 0;
};

// argv[0] is the program path. `environment` replaces the environment when
// given. The child's standard output goes to `outputPath`, its standard input
// is /dev/null.
ChildOutcome RunChild(const std::vector<std::string>& argv,
                      const std::vector<std::string>* environment, const std::string& outputPath);

// This process's environment with NAME removed, or set to `value` when given.
std::vector<std::string> EnvironmentWith(const std::string& name, const char* value);

std::string SelfExecutable();

}  // namespace logpi::bench
