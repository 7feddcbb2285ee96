/*
 * Formats seconds since 1970 through strftime, in local time or UTC. ClockText does the work for
 * the rest; StartMinute uses it to store the text that TimeText::Put repeats for each entry of a
 * minute.
 */
#include "host/reader/time_text.h"

#include <ctime>

namespace logpi::reader {

std::string ClockText(int64_t time, const char* format, bool utc) {
    if (time < 0) return "";
    const time_t seconds = static_cast<time_t>(time);
    std::tm broken{};
    if ((utc ? gmtime_r(&seconds, &broken) : localtime_r(&seconds, &broken)) == nullptr) return "";
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, format, &broken);
    return std::string(buffer, length);
}

std::string DateTimeText(int64_t time, bool utc) {
    return ClockText(time, "%Y-%m-%d %H:%M:%S", utc);
}

std::string IsoTime(int64_t time, bool utc) {
    std::string text = ClockText(time, "%Y-%m-%dT%H:%M:%S%z", utc);
    // Turns strftime's "+0100" into "+01:00"; an empty text is left alone.
    if (text.size() >= 5) text.insert(text.size() - 2, ":");
    return text;
}

void TimeText::StartMinute(int64_t minute) {
    minute_ = minute;
    // The cuts bound Put's output: 40 + 3 for the seconds + 9 is 52, within kMost.
    prefix_ = ClockText(minute, format_, utc_).substr(0, 40);
    suffix_.clear();
    if (iso_) {
        suffix_ = ClockText(minute, "%z", utc_).substr(0, 8);
        if (suffix_.size() >= 5) suffix_.insert(suffix_.size() - 2, ":");
    }
}

}  // namespace logpi::reader
