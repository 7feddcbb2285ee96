#include "host/reader/zone_clock.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "host/reader/command_error.h"

namespace logpi::reader {
namespace {

// glibc has no conversion in a zone given by name, and TZ is shared by every
// thread: the zone's periods are read once, by sweeping its offsets with TZ
// set, and every conversion after that is a search of them. The sweep steps
// six hours, below the distance of any two changes, and bisects each change
// to its second.
constexpr int64_t kStep = 6 * 3600;
constexpr int64_t kEnd = int64_t{1} << 31;

int64_t OffsetAt(int64_t instant) {
    const auto moment = static_cast<time_t>(instant);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

// Restores TZ as it was, and the zone the C library read from it.
class TimeZoneSwap {
  public:
    explicit TimeZoneSwap(const std::string& zone) {
        if (const char* before = std::getenv("TZ")) previous_ = before;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~TimeZoneSwap() {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    TimeZoneSwap(const TimeZoneSwap&) = delete;
    TimeZoneSwap& operator=(const TimeZoneSwap&) = delete;

  private:
    std::optional<std::string> previous_;
};

// glibc takes a name it cannot find for UTC, silently.
bool IsKnownZone(const std::string& name) {
    if (name.empty() || name.find("..") != std::string::npos || name[0] == '/') return false;
    const char* directory = std::getenv("TZDIR");
    const std::string path =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/usr/share/zoneinfo") +
        "/" + name;
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

bool IsPossible(int year, int month, int day, int hour, int minute, int second) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= days && hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 &&
           second < 62;
}

}  // namespace

std::shared_ptr<const ZoneClock> ZoneClock::Load(const std::string& name) {
    if (!IsKnownZone(name)) {
        throw UsageError("'" + name + "' is no time zone known here (a name such as Europe/Berlin)");
    }
    auto clock = std::make_shared<ZoneClock>();
    clock->name_ = name;
    const TimeZoneSwap swap(name);
    int64_t offset = OffsetAt(0);
    clock->periods_.push_back({0, offset});
    for (int64_t at = kStep; at < kEnd; at += kStep) {
        if (OffsetAt(at) == offset) continue;
        int64_t low = at - kStep, high = at;  // the change lies in (low, high]
        while (high - low > 1) {
            const int64_t middle = low + (high - low) / 2;
            (OffsetAt(middle) == offset ? low : high) = middle;
        }
        offset = OffsetAt(high);
        clock->periods_.push_back({high, offset});
    }
    return clock;
}

int32_t ZoneClock::SecondsOf(int year, int month, int day, int hour, int minute,
                             int second) const {
    if (!IsPossible(year, month, day, hour, minute, second)) return -1;
    const int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The last period that has begun by this local time: in an autumn
    // overlap the later one; in a spring gap the one before it, which moves
    // the time forward by the gap.
    const auto after = std::upper_bound(
        periods_.begin() + 1, periods_.end(), local,
        [](int64_t wanted, const Period& period) { return wanted < period.start + period.offset; });
    const int64_t instant = local - std::prev(after)->offset;
    return instant < 0 || instant >= 2147483647 ? -1 : static_cast<int32_t>(instant);
}

}  // namespace logpi::reader
