// The least system work one Write needs, done directly: today's date, one
// listing of the log directory with one name comparison per entry, one
// free-space query and one append of a preformatted line.
#pragma once

#include <string>

namespace logpi::bench {

class SyscallFloor {
  public:
    SyscallFloor(std::string logDirectory, std::string cutoffName, const std::string& appendPath,
                 std::string line);
    ~SyscallFloor();
    SyscallFloor(const SyscallFloor&) = delete;
    SyscallFloor& operator=(const SyscallFloor&) = delete;

    bool ok() const { return fd_ >= 0; }
    void Call();

  private:
    std::string logDirectory_;
    std::string cutoffName_;
    std::string line_;
    int fd_;
};

}  // namespace logpi::bench
