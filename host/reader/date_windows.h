// The matching lines of one date in the order shown, handed out a window of
// times at a time: a reading that streams a date (a download) holds the
// notes of about a window's lines, never those of the whole date.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/reader/entry_filter.h"
#include "host/reader/log_reader.h"

namespace logpi::reader {

class DateWindows {
  public:
    // Lines the notes of a window hold, as a rule (16 bytes each): 4 MiB.
    static constexpr size_t kWindowLines = size_t{1} << 18;

    // The reader (after Dates) and filter must outlive it. A date whose
    // matching lines are `mostLines` or fewer is one window, read once; a
    // larger one is read once to count its lines by second, then again a
    // window of seconds at a time, each window reading only the parts of
    // about `partBytes` of its files that hold its times. A date written in
    // time order is thus read about twice whatever its size; one that is
    // not may be read once per window.
    DateWindows(LogReader& reader, const EntryFilter& filter, std::string date,
                size_t mostLines = kWindowLines, uint64_t partBytes = uint64_t{1} << 20);

    // The next window's notes, in the order shown, replacing `window`'s;
    // false after the last. The lines of one second beyond `mostLines`
    // come a part of a file at a time.
    bool Next(DateIndex* window);
    // After the first Next: the date's lines were one window, all of them.
    bool whole() const { return counted_ && windows_.empty(); }

  private:
    struct Part {
        LogReader::FilePart where;
        int32_t earliest = INT32_MAX;  // of its matching lines when counted
        int32_t latest = INT32_MIN;
    };
    struct Window {
        int32_t earliest;
        int32_t latest;
    };

    void Count(DateIndex* whole);
    void NoteInto(const Part& part, int32_t earliest, int32_t latest, DateIndex* window);

    LogReader& reader_;
    const EntryFilter& filter_;
    std::string date_;
    size_t mostLines_;
    uint64_t partBytes_;
    bool counted_ = false;
    std::vector<Part> parts_;
    std::vector<Window> windows_;
    size_t window_ = 0;
    // Inside a window of one second, handed out a part at a time: the next part.
    size_t part_ = 0;
};

}  // namespace logpi::reader
