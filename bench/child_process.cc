/*
 * Runs a child through fork and execve with redirected streams, measures it through wait4 and the
 * monotonic clock, and supplies environments and the program's own path for such runs.
 */
#include "bench/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "bench/measure.h"

extern char** environ;

namespace logpi::bench {
namespace {

// The pointers lead into `strings`, which must outlive them unchanged; the closing null is what
// execve needs to find the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildOutcome RunChild(const std::vector<std::string>& argv,
                      const std::vector<std::string>* environment, const std::string& outputPath) {
    ChildOutcome outcome;
    std::vector<std::string> args = argv;
    std::vector<std::string> env =
        environment != nullptr ? *environment : std::vector<std::string>();
    // Built before the fork, so the child does not allocate between fork and execve.
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);

    const double started = MonotonicSeconds();
    const pid_t pid = fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // 126 means the redirection failed, 127 that execve did; the parent still sees `started`
        // as true in both cases.
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        execve(argPointers[0], argPointers.data(),
               environment != nullptr ? envPointers.data() : environ);
        _exit(127);
    }
    int status = 0;
    if (wait4(pid, &status, 0, &outcome.usage) != pid) return outcome;
    outcome.wallSeconds = MonotonicSeconds() - started;
    outcome.started = true;
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::vector<std::string> EnvironmentWith(const std::string& name, const char* value) {
    std::vector<std::string> env;
    const std::string prefix = name + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The '=' in the prefix keeps longer names: removing TZ leaves TZDIR alone.
        if (std::string(*entry).compare(0, prefix.size(), prefix) != 0) env.emplace_back(*entry);
    }
    if (value != nullptr) env.push_back(prefix + value);
    return env;
}

std::string SelfExecutable() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink adds no terminating zero, so the length it returns marks the end.
    if (length <= 0) return std::string();
    return std::string(path, static_cast<size_t>(length));
}

}  // namespace logpi::bench
