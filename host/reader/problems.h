// What a reading could not read, or read only in part, handed to a sink the
// caller gives: standard error for the command line, an answer's errors for
// the viewer.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace logpi::reader {

struct Problem {
    int folder;           // of the reader's folders (LogReader::folders)
    std::string message;  // names the file or folder by its path
};

// Called by one thread at a time, from any thread that reads; it must not
// report to the Problems that calls it.
using ProblemSink = std::function<void(const Problem&)>;

// Any thread may report. A problem goes to the sink the first time its
// `what` is met among the last kRemembered: `what` names one fault of one
// version of one file (its path, identity, size and time of change), so that
// a file read again names its fault once, and a new version of it anew.
class Problems {
  public:
    static constexpr size_t kRemembered = 256;

    explicit Problems(ProblemSink sink);

    void Report(const std::string& what, Problem problem);
    // Named as a problem is, once, but no fault: the command does not fail for it.
    void Note(const std::string& what, Problem problem);
    // Met any, named or not; the command then fails at its end.
    bool any() const { return count_ > 0; }
    // How many whats are remembered: never more than kRemembered.
    size_t remembered() const;

  private:
    ProblemSink sink_;
    mutable std::mutex guard_;
    std::deque<std::string> remembered_;  // oldest first
    std::atomic<size_t> count_{0};
};

}  // namespace logpi::reader
