// The local clock of a named time zone, other than the process's own: how a
// folder copied off a device in another zone turns its clock times into
// instants.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace logpi::reader {

class ZoneClock {
  public:
    // The zone of that name ("Europe/Berlin"), its changes of offset read
    // through the C library. Sets TZ while it reads and puts it back: call it
    // only while no other thread converts times (before a pool, a server or
    // a reader starts). Throws a UsageError for a zone the system does not
    // know.
    static std::shared_ptr<const ZoneClock> Load(const std::string& name);

    const std::string& name() const { return name_; }

    // Seconds of a local date and clock time, as the plug-in converts those
    // of its own zone: a time in a spring gap moved forward by the gap, one
    // an autumn change repeats taken the second time. -1 for an impossible
    // date or clock and for results outside 0 to 2,147,483,646. Safe from any
    // thread.
    int32_t SecondsOf(int year, int month, int day, int hour, int minute, int second) const;

  private:
    struct Period {
        int64_t start;   // the instant it starts
        int64_t offset;  // seconds east of UTC from then on
    };
    std::string name_;
    std::vector<Period> periods_;  // by start; the first from the start of 1970
};

}  // namespace logpi::reader
