// One local day remembered, so that the moments inside it get their calendar
// and their day-file name without the C library: every Write asks for both.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace logpi {

// Answers exactly as LocalCalendar and DayFileName do. A day is remembered
// only when its offset from UTC holds from its first second to its last; a
// day with a change of offset, or outside the calendar's range, is converted
// on every call. A new zone read by tzset ends the day early when it changes
// the zone's names, its standard offset or whether it has summer time.
class CachedLocalDay {
  public:
    std::tm Calendar(int64_t seconds);
    // Valid until the next call.
    const std::string& FileName(int64_t seconds);

  private:
    bool Covers(int64_t seconds) const;
    // Converts `seconds` and remembers its day when the day allows it.
    std::tm Refill(int64_t seconds);

    bool valid_ = false;
    int64_t from_ = 0;   // local midnight, the day's first second
    std::tm start_{};    // the calendar at from_
    std::string name_;
    // The zone the day was converted in.
    long timezone_ = 0;
    int daylight_ = 0;
    const char* tzname_[2] = {nullptr, nullptr};
};

}  // namespace logpi
