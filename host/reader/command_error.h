// The error that ends a command with an exit status, raised on every floor a
// command runs through and caught only where the front end answers.
#pragma once

#include <stdexcept>
#include <string>

namespace logpi::reader {

// 1 when the work failed (the plug-in, a file, a peer), 2 for a usage error.
// The message is one line, without the program's name.
class CommandError : public std::runtime_error {
  public:
    CommandError(int exitStatus, const std::string& message)
        : std::runtime_error(message), exitStatus_(exitStatus) {}
    int exitStatus() const { return exitStatus_; }

  private:
    int exitStatus_;
};

inline CommandError UsageError(const std::string& message) { return CommandError(2, message); }
inline CommandError Failure(const std::string& message) { return CommandError(1, message); }

}  // namespace logpi::reader
