// Local clock times of one calendar day as seconds since 1970, the way the
// date library converts them (mktime with the zone deciding daylight saving,
// a time in the gap of a spring change moved forward by one hour).
#pragma once

#include <cstdint>

namespace logpi {

// Seconds of a local date and clock time; -1 for an impossible date or clock
// (hour above 23, minute above 59, second above 61, day beyond the month,
// month outside 1 to 12) and for results outside 0 to 2,147,483,646.
int32_t LocalSecondsOf(int year, int month, int day, uint16_t hour, uint16_t minute,
                       uint16_t second);

// The same conversion for many lines of one day. A day without a change of
// offset is converted once, at midnight; only a day with a change (23 or 25
// hours long) converts every line in full. mktime may stat /etc/localtime on
// every call when TZ is unset, so this keeps it to two calls per day file.
class LocalDayClock {
  public:
    LocalDayClock(int year, int month, int day);

    int32_t SecondsOf(uint16_t hour, uint16_t minute, uint16_t second) const;

  private:
    enum class Mode { kInvalid, kUniform, kFull };
    int year_, month_, day_;
    Mode mode_ = Mode::kInvalid;
    int64_t midnight_ = 0;
};

}  // namespace logpi
