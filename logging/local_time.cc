#include "logging/local_time.h"

#include <limits>

namespace logpi {
namespace {

// 0000-01-02 and 9999-12-30 UTC: a day inside the four-digit years, so that
// no zone offset moves the local date out of them.
constexpr int64_t kEarliest = -62167219200 + 86400;
constexpr int64_t kLatest = 253402300799 - 86400;

}  // namespace

int64_t ClampToCalendar(int64_t seconds) {
    int64_t earliest = kEarliest;
    int64_t latest = kLatest;
    if (static_cast<int64_t>(std::numeric_limits<time_t>::min()) > earliest) {
        earliest = static_cast<int64_t>(std::numeric_limits<time_t>::min());
    }
    if (static_cast<int64_t>(std::numeric_limits<time_t>::max()) < latest) {
        latest = static_cast<int64_t>(std::numeric_limits<time_t>::max());
    }
    if (seconds < earliest) return earliest;
    if (seconds > latest) return latest;
    return seconds;
}

std::tm LocalCalendar(int64_t seconds) {
    const time_t moment = static_cast<time_t>(ClampToCalendar(seconds));
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) {
        // Not expected inside the clamped range; the epoch's fields are all zero but the day.
        local = std::tm{};
        local.tm_year = 70;
        local.tm_mday = 1;
    }
    return local;
}

}  // namespace logpi
