// One forwarder to a state file at a time: an exclusive flock on STATE.lock,
// a file beside the state file that holds the pid of its holder. The state
// file itself is replaced by a rename on every save, so a lock on it would
// hold nothing; the lock file is never renamed nor removed. The lock lasts as
// long as the process or the StateLock.
#pragma once

#include <string>

namespace logpi::forward {

// The lock file of the state file at `statePath`.
std::string LockPathOf(const std::string& statePath);

class StateLock {
  public:
    StateLock() = default;
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Takes the lock of `statePath` without waiting; false with `error`
    // ("STATE is in use by process N") when another process holds it, or when
    // the lock file cannot be opened.
    bool Take(const std::string& statePath, std::string* error);

  private:
    int fd_ = -1;
};

}  // namespace logpi::forward
