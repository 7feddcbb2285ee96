/*
 * Counts reported faults and passes on the problems whose names are not among those remembered.
 */
#include "host/reader/problems.h"

#include <algorithm>
#include <utility>

namespace logpi::reader {

Problems::Problems(ProblemSink sink) : sink_(std::move(sink)) {}

void Problems::Report(const std::string& what, Problem problem) {
    ++count_;
    Note(what, std::move(problem));
}

void Problems::Note(const std::string& what, Problem problem) {
    // Held through the sink's call too: calls come one at a time, and a sink that reported back
    // here would lock the mutex twice.
    const std::lock_guard<std::mutex> lock(guard_);
    // Only when something went wrong, over kRemembered at most.
    if (std::find(remembered_.begin(), remembered_.end(), what) != remembered_.end()) return;
    if (remembered_.size() >= kRemembered) remembered_.pop_front();
    remembered_.push_back(what);
    if (sink_) sink_(problem);
}

size_t Problems::remembered() const {
    const std::lock_guard<std::mutex> lock(guard_);
    return remembered_.size();
}

}  // namespace logpi::reader
