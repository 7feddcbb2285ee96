// Times as logcore shows them, in local time or in UTC: whole texts, and the
// times of a form's lines, made in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/reader/byte_writers.h"

namespace logpi::reader {

// How a form shows an entry whose time is not known.
inline constexpr std::string_view kUnknownTime = "(time unknown)";

// `time` by strftime's `format`; empty before 1970 and where the time
// cannot be broken down.
std::string ClockText(int64_t time, const char* format, bool utc);

// "2024-01-05 09:05:03".
std::string DateTimeText(int64_t time, bool utc = false);
// ISO 8601 with the offset written +hh:mm.
std::string IsoTime(int64_t time, bool utc = false);

// Entries come in time order, many in one minute: the minute's text is made
// once. Every zone in use is a whole number of minutes off UTC.
class TimeText {
  public:
    static constexpr size_t kMost = 64;

    // `minuteFormat` for strftime, up to the minute; `iso` adds the offset.
    TimeText(const char* minuteFormat, bool utc, bool iso)
        : format_(minuteFormat), utc_(utc), iso_(iso) {}

    // For a time of 0 or later; at most kMost bytes.
    char* Put(char* p, int64_t time) {
        const int64_t minute = time - time % 60;
        if (minute != minute_) StartMinute(minute);
        const auto second = static_cast<int>(time % 60);
        p = reader::Put(p, prefix_);
        *p++ = ':';
        *p++ = static_cast<char>('0' + second / 10);
        *p++ = static_cast<char>('0' + second % 10);
        return reader::Put(p, suffix_);
    }

  private:
    void StartMinute(int64_t minute);

    const char* format_;
    bool utc_, iso_;
    int64_t minute_ = -1;
    std::string prefix_, suffix_;
};

// Seconds since 1970 rise slowly through a log: all but the last two digits
// are made once per hundred seconds.
class EpochText {
  public:
    // At most 20 bytes.
    char* Put(char* p, int64_t time) {
        if (time < 0) return PutDecimal(p, time);
        const int64_t hundreds = time / 100;
        if (hundreds != hundreds_) {
            hundreds_ = hundreds;
            char* const end = hundreds > 0 ? PutDecimal(digits_, hundreds) : digits_;
            length_ = static_cast<size_t>(end - digits_);
        }
        const auto last = static_cast<int>(time % 100);
        p = reader::Put(p, std::string_view(digits_, length_));
        if (hundreds > 0 || last >= 10) *p++ = static_cast<char>('0' + last / 10);
        *p++ = static_cast<char>('0' + last % 10);
        return p;
    }

  private:
    int64_t hundreds_ = -1;
    char digits_[24];
    size_t length_ = 0;
};

}  // namespace logpi::reader
