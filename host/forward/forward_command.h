// `logcore forward`: what it is asked, checked before anything is sent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host/reader/reading_query.h"

namespace logpi::forward {

struct ForwardCommand {
    // At most one folder given (none: the current directory, as a working
    // directory) and `since`: without a cursor, the earliest time of the
    // first entry sent.
    reader::ReadingQuery reading;
    std::string to;      // relp://HOST:PORT
    std::string state;   // the cursor file; STATE.lock beside it is its lock
    std::optional<std::string> device;  // the messages' HOSTNAME; none: the host name
    bool tls = false;
    std::string ca, cert, key, peer;  // with tls; peer empty: the collector's HOST
    size_t window = 1024;             // messages in flight at most
    int64_t manifestEvery = 300;      // seconds between a growing file's manifests
    std::string resend;               // DAY[:FROM-TO]: send that again and exit
    bool status = false;              // print where forwarding stands instead
    std::string format;               // of the status: "text" (empty) or "json"
};

// Checks `command`, waits for a log folder that does not exist yet, then
// forwards until SIGINT or SIGTERM, holding the state file's lock (see
// StateLock) all along. Returns the exit status: 2 for a usage error (a
// device name that cannot be a folder of the collector's tree among them), 1
// when the folder, the state file or the TLS files cannot be used or another
// forwarder holds the state file, else what Forward returns; what is wrong is
// said on standard error. With `status`, prints where forwarding stands and
// returns 0, or 1 when the state file cannot be read or is damaged.
int CheckAndForward(const ForwardCommand& command);

}  // namespace logpi::forward
