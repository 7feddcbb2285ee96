#include "host/forward/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace logpi::forward {

std::string LockPathOf(const std::string& statePath) { return statePath + ".lock"; }

StateLock::~StateLock() {
    if (fd_ >= 0) close(fd_);
}

bool StateLock::Take(const std::string& statePath, std::string* error) {
    const std::string path = LockPathOf(statePath);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *error = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return false;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const int why = errno;
        char text[32] = {};
        const ssize_t got = pread(fd, text, sizeof text - 1, 0);
        close(fd);
        if (why != EWOULDBLOCK) {
            *error = "cannot lock " + path + ": " + std::strerror(why);
            return false;
        }
        // The holder writes its pid just after it takes the lock: it may not be there yet.
        std::string pid(text, got > 0 ? std::strcspn(text, "\n") : 0);
        if (pid.find_first_not_of("0123456789") != std::string::npos) pid.clear();
        *error = statePath + " is in use by " +
                 (pid.empty() ? std::string("another process") : "process " + pid);
        return false;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    // The pid is only for the message of the next one: a failure to write it is no failure.
    const bool written = ftruncate(fd, 0) == 0 &&
                         pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    (void)written;
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
    return true;
}

}  // namespace logpi::forward
