// Forwards a log folder to a RELP collector through a sliding window of
// entries, the cursor saved as the collector acknowledges them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/env.h"
#include "host/reader/documents.h"
#include "host/forward/relp_client.h"

namespace logpi::forward {

constexpr int64_t kManifestEverySeconds = 300;

struct ForwardSettings {
    std::string logDirectory;  // ending in "/"
    Endpoint collector;
    std::string stateFile;
    std::string device;  // HOSTNAME of every message
    int32_t since = 0;   // without a cursor, the first entry's earliest time
    // Messages in flight, or acknowledged with the cursor after them not yet
    // saved, at most: what a crash may send again.
    size_t window = 1024;
    std::vector<reader::ModuleName> modules;
    // Seconds between the manifests of a day file that changes.
    int64_t manifestEvery = kManifestEverySeconds;
};

// The backoff between attempts to reach the collector.
constexpr int kFirstRetryMilliseconds = 500;
constexpr int kLastRetryMilliseconds = 30000;
// After SIGINT or SIGTERM, how long the messages in flight may take to be acknowledged.
constexpr int kGraceMilliseconds = 5000;

// The delay after `previous`: doubled, within the bounds above.
int NextRetryMilliseconds(int previous);

// The log directory (ending in "/") of the plug-in's working directory
// `workingDirectory`, found without writing.
std::string LogDirectoryOfWorkingDirectory(const std::string& workingDirectory);

// Runs until SIGINT or SIGTERM; returns the exit status. Problems go to
// standard error; the settings were checked before (see ForwardCommand).
// The folder, the state file and the clock are reached through `env`.
int Forward(const ForwardSettings& settings, Env& env = Env::Default());

}  // namespace logpi::forward
