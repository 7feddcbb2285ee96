// Counting the entries of a range of dates, as the histogram and the module
// list need them: only their time, level and module, read on a work pool a
// part of a day file on each thread and handed out on the calling thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/reader/entry.h"
#include "host/viewer/request_reading.h"

namespace logpi::viewer {

// Hands `count` each entry of `dates` (the reader's, after Dates) that the
// reading lets through, with only its time, level and module filled in;
// `endOfDate` follows each date, in order. Stops the reader and rethrows
// when a date cannot be read.
void CountRange(RequestReading& reading, const std::vector<std::string>& dates,
                const std::function<void(const reader::Entry&)>& count,
                const std::function<void()>& endOfDate);

}  // namespace logpi::viewer
