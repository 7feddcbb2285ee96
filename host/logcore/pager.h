// Standard output through a pager, as journalctl does it on a terminal.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace logpi::logcore {

// The pager's words: LOGCORE_PAGER, else PAGER, else "less -FRSX". An empty
// value or "cat" means none. The value is split at blanks and run as a
// program with its arguments, never through a shell.
std::vector<std::string> PagerCommand(const char* logcorePager, const char* pager);

class Pager {
  public:
    // Standard output goes through the pager until the object goes; null
    // when standard output is no terminal, TERM is dumb, no pager is wanted
    // or it cannot be started.
    static std::unique_ptr<Pager> Start(bool noPager);
    // Hands the pager the end of its input and waits for the reader to quit it.
    ~Pager();
    Pager(const Pager&) = delete;
    Pager& operator=(const Pager&) = delete;

  private:
    Pager(pid_t pid, int savedOutput) : pid_(pid), savedOutput_(savedOutput) {}
    pid_t pid_;
    int savedOutput_;
};

}  // namespace logpi::logcore
