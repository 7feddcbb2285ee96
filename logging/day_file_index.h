// The day files of the log directory, kept between Writes and listed again
// only when something may have changed them. A change the watch cannot see
// (a link on the path pointed elsewhere, a file system mounted over it) is
// seen at the next second; until then a purge can only come late, never go
// wrong: a name below the cutoff is purged as soon as it is seen, so a stale
// one decides nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/env.h"

namespace logpi {

class DayFileIndex {
  public:
    explicit DayFileIndex(Env& env) : env_(env) {}
    DayFileIndex(const DayFileIndex&) = delete;
    DayFileIndex& operator=(const DayFileIndex&) = delete;

    // The entries of `directory` that pass IsDayFileName, oldest date first
    // (CompareDayFileNames, then bytes), as a listing now would find them;
    // null when the directory cannot be listed. The directory is listed
    // again when its watch tells of a change or cannot be set up, when
    // `directory`, the second `now` or the age cutoff `cutoff` differ from
    // the last call's, and after Forget. Valid until the next call.
    const std::vector<std::string>* Names(const std::string& directory, int64_t now,
                                          const std::string& cutoff);
    // The plug-in itself created or removed an entry.
    void Forget() { fresh_ = false; }

  private:
    Env& env_;
    std::unique_ptr<DirectoryWatch> watch_;
    std::vector<std::string> names_;
    bool fresh_ = false;
    std::string directory_;
    int64_t listedAt_ = 0;
    std::string cutoff_;
};

}  // namespace logpi
