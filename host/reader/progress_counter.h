// What a long search has received so far, shown while it runs.
#pragma once

#include <cstddef>

namespace logpi::reader {

// A running count of received entries on a terminal's standard error.
class ProgressCounter {
  public:
    ProgressCounter();
    ~ProgressCounter();
    ProgressCounter(const ProgressCounter&) = delete;
    ProgressCounter& operator=(const ProgressCounter&) = delete;
    void Add(size_t entries);
    void Clear();

  private:
    bool active_;
    bool shown_ = false;
    size_t count_ = 0;
    long long lastShownMs_ = 0;
};

}  // namespace logpi::reader
