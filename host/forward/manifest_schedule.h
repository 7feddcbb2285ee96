// When the forwarder tells the collector what a day file holds: once per
// file and run, when a day closes, and every `every` seconds while a file
// changes (the newest also unchanged, so that the centre hears the device).
// Pure: the forwarder hands it the files, the clock and the local date.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/forward/cursor.h"

namespace logpi::forward {

class ManifestSchedule {
  public:
    explicit ManifestSchedule(int64_t every) : every_(every) {}

    // The indexes into `files` (in date order, as read) whose manifest is
    // due at `now` (seconds), `today` the local date ("YYYYMMDD") and
    // `caughtUp` whether the last read found nothing new. Files without a
    // tally are never due.
    std::vector<size_t> Due(const std::vector<SentFile>& files, const std::string& today,
                            int64_t now, bool caughtUp);
    // The manifest of `file` as it stands went at `now`.
    void Sent(const SentFile& file, int64_t now);

  private:
    struct Last {
        uint64_t inode = 0, bytes = 0;
        int64_t at = 0;
    };
    const int64_t every_;
    std::map<std::string, Last> last_;
    bool started_ = false;
    int64_t startedAt_ = 0;
};

}  // namespace logpi::forward
