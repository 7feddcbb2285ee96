// `logcore forward --status`: where forwarding stands, as the state file
// tells it and as the folder compares with it; it only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/env.h"
#include "host/forward/cursor.h"

namespace logpi::forward {

// One day file as the state and the folder show it.
struct FileStatusLine {
    std::string dayFile;
    // sent: acknowledged whole; sending: partly; new: not in the state;
    // removed: in the state, gone from the folder; replaced, rewritten:
    // another file or other bytes than those sent, to be sent from the start;
    // unreadable: in the folder, but it cannot be opened (the state's sizes).
    std::string status;
    uint64_t sent = 0;    // bytes acknowledged
    uint64_t unsent = 0;  // bytes not yet sent
};

struct ForwardStatus {
    int version = 3;
    bool folderRead = false;  // false: the state's own sizes only
    std::vector<FileStatusLine> files;
    int64_t acknowledgedAt = 0;
    uint64_t reconnects = 0, gaps = 0;
};

// The status of `state` against the day files of `directory` (ending in
// "/"); with `folderRead` false when the folder cannot be listed.
ForwardStatus StatusOf(const ForwardState& state, const std::string& directory, Env& env);

// The status as text, or as one JSON object with `json`.
std::string StatusText(const ForwardStatus& status, const std::string& stateFile,
                       const std::string& directory, bool json);

}  // namespace logpi::forward
