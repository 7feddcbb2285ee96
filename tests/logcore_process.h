// logcore run as a child process, as a person runs it from a shell: its
// output read while it runs, signals sent to it, optionally as another user.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace logpi::testing {

struct ChildRun {
    int status = -1;  // the exit code, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

struct ChildSetup {
    std::vector<std::string> arguments;  // after the program's path
    std::vector<std::string>
        environment;            // NAME=VALUE, over the test's own; NO_COLOR=1 unless given
    std::string directory;      // the working directory, empty: the test's
    std::optional<uid_t> user;  // run as this user and group (needs root)
    int terminal = -1;          // standard output and error on this terminal
};

class LogcoreChild {
  public:
    explicit LogcoreChild(const ChildSetup& setup);
    ~LogcoreChild();
    LogcoreChild(const LogcoreChild&) = delete;
    LogcoreChild& operator=(const LogcoreChild&) = delete;

    // Reads until `done` holds for the output so far, or `seconds` pass.
    bool ReadUntil(const std::function<bool(const std::string& out)>& done, double seconds);
    void Signal(int signal);
    // Closes the reading end of its standard output, as `head` does when it has enough.
    void CloseOutput();
    // Waits up to `seconds` for the end, reading what is left; kills it after that.
    ChildRun Wait(double seconds = 60);
    const std::string& out() const { return run_.out; }
    pid_t pid() const { return pid_; }

  private:
    void Drain(int timeoutMs);
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    ChildRun run_;
    bool done_ = false;
};

ChildRun RunLogcore(std::vector<std::string> arguments, std::vector<std::string> environment = {});

// Runs `script` with bash in `directory`, standard error into standard
// output, in a process group of its own that is killed at the end, after
// `seconds` at most; its environment the test's with `unset` left out and
// `environment` (NAME=VALUE) over it. What it printed.
std::string RunBash(const std::string& script, const std::string& directory,
                    const std::vector<std::string>& environment,
                    const std::vector<std::string>& unset, double seconds);

// The lines of a text, without their line feeds.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace logpi::testing
