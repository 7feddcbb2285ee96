// `logcore forward --resend DAY[:FROM-TO]`: the entries of one day file sent
// again, all of them or those whose lines lie in bytes FROM to TO, each as
// the same message the forwarder sent (the centre keeps one row a key), then
// an end. It reads the state file (replaced whole by each save, so read
// whole) and never writes it, nor takes its lock: a forwarder running on the
// same folder goes on undisturbed, its cursor where it was.
#pragma once

#include <cstdint>
#include <string>

#include "base/env.h"
#include "host/forward/forwarder.h"

namespace logpi::forward {

struct ResendRange {
    std::string day;  // "YYYYMMDD"
    uint64_t from = 0, to = UINT64_MAX;
};

// "20270103" or "20270103:120-300"; false with `error` for anything else.
bool ParseResendRange(const std::string& text, ResendRange* range, std::string* error);

// Sends, waits for every acknowledgement, and returns the exit status: 0, or
// 1 when the day file is not there or the collector was lost (said on
// standard error; what was acknowledged is kept, and a second run is
// harmless).
int Resend(const ForwardSettings& settings, const ResendRange& range, Env& env = Env::Default());

}  // namespace logpi::forward
