/*
 * Starts logcore, or a bash script, with fork and exec and gathers what it prints. The
 * LogcoreChild constructor forks and keeps the reading ends of two pipes; ReadUntil and Wait call
 * Drain in a loop until their condition or deadline, and Drain appends to run_. Once Wait has
 * reaped the child it sets done_, and from then on Signal and the destructor leave the process id
 * alone, since the system may hand it to another process. With a terminal there are no pipes, and
 * the caller reads the output itself. RunBash stands apart, with one pipe for both streams.
 */
#include "tests/logcore_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace logpi::testing {
namespace {

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> EnvironmentOf(const std::vector<std::string>& extra) {
    std::vector<std::string> environment = extra;
    const auto given = [&](const std::string& entry) {
        // The name keeps its equals sign, so an inherited TERM=xterm is replaced by a given
        // TERM=dumb but not by a given TERMINFO=x.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const std::string& e : extra) {
            if (e.compare(0, name.size(), name) == 0) return true;
        }
        return false;
    };
    if (!given("NO_COLOR=")) environment.push_back("NO_COLOR=1");
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // A pager or colour setting of the one who runs the tests stays out.
        if (entry.rfind("NO_COLOR=", 0) == 0 || entry.rfind("PAGER=", 0) == 0 ||
            entry.rfind("LOGCORE_PAGER=", 0) == 0 || given(entry)) {
            continue;
        }
        environment.push_back(entry);
    }
    return environment;
}

}  // namespace

LogcoreChild::LogcoreChild(const ChildSetup& setup) {
    std::vector<std::string> argv{LOGCORE_PATH};
    argv.insert(argv.end(), setup.arguments.begin(), setup.arguments.end());
    std::vector<std::string> environment = EnvironmentOf(setup.environment);
    std::vector<char*> args, env;
    // These pointers lead into the strings of argv and environment, so neither vector may change
    // before execve. Each list ends with the null pointer execve looks for.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : environment) env.push_back(e.data());
    env.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // O_CLOEXEC closes these descriptors at execve, while the copies dup2 puts on 1 and 2 stay
    // open. A child holding its own reading end would not notice CloseOutput.
    if (setup.terminal < 0 && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) return;
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (setup.terminal >= 0) {
            setsid();
            dup2(setup.terminal, 1);
            dup2(setup.terminal, 2);
        } else {
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(126);
        if (setup.user) {
            const gid_t group = static_cast<gid_t>(*setup.user);
            // Groups go first: after setuid to an ordinary user the process may no longer change
            // them. The exit codes 125, 126 and 127 tell a caller which step failed.
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*setup.user) != 0) {
                _exit(125);
            }
        }
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    if (setup.terminal < 0) {
        // The parent gives up its writing ends; while it held them, read would not report end of
        // file and Wait would not finish.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        // Non-blocking, so that the read loop in Drain stops at an empty pipe while the child
        // still runs.
        fcntl(out_, F_SETFL, O_NONBLOCK);
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
}

LogcoreChild::~LogcoreChild() {
    if (!done_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void LogcoreChild::Drain(int timeoutMs) {
    // poll skips a negative descriptor and leaves its revents at 0, so a stream already closed
    // needs no case of its own.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        ssize_t got;
        while ((got = read(fds[i].fd, buffer, sizeof buffer)) > 0) {
            (i == 0 ? run_.out : run_.err).append(buffer, static_cast<size_t>(got));
        }
        if (got == 0) {
            close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        }
    }
}

bool LogcoreChild::ReadUntil(const std::function<bool(const std::string&)>& done, double seconds) {
    const double end = Now() + seconds;
    while (!done(run_.out)) {
        // On a terminal both descriptors are -1 from the start, so this returns at once instead of
        // waiting.
        if (Now() > end || (out_ < 0 && err_ < 0)) return done(run_.out);
        Drain(50);
    }
    return true;
}

void LogcoreChild::Signal(int signal) {
    if (pid_ > 0 && !done_) kill(pid_, signal);
}

void LogcoreChild::CloseOutput() {
    if (out_ >= 0) close(out_);
    out_ = -1;
}

ChildRun LogcoreChild::Wait(double seconds) {
    const double end = Now() + seconds;
    if (pid_ <= 0) return run_;
    for (;;) {
        Drain(20);
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            // The pipes can still hold output after the child has ended, so they are drained to
            // end of file before run_ is returned.
            done_ = true;
            while (out_ >= 0 || err_ >= 0) Drain(100);
            run_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return run_;
        }
        if (Now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            done_ = true;
            run_.status = -1;
            return run_;
        }
    }
}

ChildRun RunLogcore(std::vector<std::string> arguments, std::vector<std::string> environment) {
    ChildSetup setup;
    setup.arguments = std::move(arguments);
    setup.environment = std::move(environment);
    LogcoreChild child(setup);
    return child.Wait();
}

std::string RunBash(const std::string& script, const std::string& directory,
                    const std::vector<std::string>& environment,
                    const std::vector<std::string>& unset, double seconds) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (chdir(directory.c_str()) != 0) _exit(126);
        for (const std::string& name : unset) unsetenv(name.c_str());
        for (const std::string& setting : environment) {
            const size_t equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        execl("/bin/bash", "bash", "--noprofile", "--norc", "-c", script.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Both sides set the group, so it exists before the kill below whichever process runs first.
    setpgid(child, child);
    close(out[1]);
    std::string said;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            said += "\n[timed out]\n";
            break;
        }
        pollfd wait{out[0], POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0) break;
        said.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    // A negative id signals the whole group, background jobs of the script included. It comes
    // before waitpid, while the id cannot yet be reused.
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    return said;
}

// A last line without a line feed counts too: "a\nb" and "a\nb\n" both give two lines. Empty text
// gives none.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace logpi::testing
