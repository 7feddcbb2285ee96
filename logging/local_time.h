// Seconds since 1970 broken down into the local time of the process's zone.
#pragma once

#include <cstdint>
#include <ctime>

namespace logpi {

// The C library's range is narrower than 64 bits (32-bit time_t on i386), and
// day-file names need a four-digit year: a moment outside both is clamped to
// the nearest one inside, so far past and far future keep their order.
int64_t ClampToCalendar(int64_t seconds);

std::tm LocalCalendar(int64_t seconds);

}  // namespace logpi
