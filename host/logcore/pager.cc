/*
 * Puts a pager process between the program's standard output and the terminal. Start picks the
 * command, spawns it reading from a pipe and points descriptor 1 at the pipe's write end, keeping
 * a copy of the old descriptor. The destructor puts that copy back, which ends the pager's input,
 * and then waits for the process.
 */
#include "host/logcore/pager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace logpi::logcore {

std::vector<std::string> PagerCommand(const char* logcorePager, const char* pager) {
    const char* chosen = logcorePager != nullptr ? logcorePager : pager;
    if (chosen == nullptr) return {"less", "-FRSX"};
    std::vector<std::string> words;
    std::istringstream in(chosen);
    for (std::string word; in >> word;) words.push_back(word);
    // Only a lone "cat" counts as none; "cat -n" still runs.
    if (words.size() == 1 && words[0] == "cat") words.clear();
    return words;
}

std::unique_ptr<Pager> Pager::Start(bool noPager) {
    if (noPager || isatty(STDOUT_FILENO) == 0) return nullptr;
    const char* term = std::getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0) return nullptr;
    std::vector<std::string> words =
        PagerCommand(std::getenv("LOGCORE_PAGER"), std::getenv("PAGER"));
    if (words.empty()) return nullptr;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int ends[2];
    // Close-on-exec keeps both ends out of the child; the copy that adddup2 makes on its standard
    // input stays open.
    if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[0]);
    const int saved = spawned == 0 ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    if (spawned != 0 || saved < 0 || dup2(ends[1], STDOUT_FILENO) < 0) {
        close(ends[1]);
        if (saved >= 0) close(saved);
        if (spawned == 0) waitpid(pid, nullptr, 0);
        return nullptr;
    }
    // Descriptor 1 must be the last write end, or the pager would never see end of input.
    close(ends[1]);
    return std::unique_ptr<Pager>(new Pager(pid, saved));
}

Pager::~Pager() {
    // Text still buffered would otherwise reach the terminal directly.
    std::fflush(stdout);
    dup2(savedOutput_, STDOUT_FILENO);
    close(savedOutput_);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace logpi::logcore
