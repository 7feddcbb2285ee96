#include "host/forward/forward_command.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "host/forward/cursor.h"
#include "host/forward/forward_status.h"
#include "host/forward/forwarder.h"
#include "host/forward/resend.h"
#include "host/forward/state_lock.h"
#include "host/reader/read_only_env.h"

namespace logpi::forward {
namespace {

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "logcore forward: %s\n", message.c_str());
    return status;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::string LogDirectoryOf(const reader::ReadingQuery& reading) {
    if (reading.givenFolders.empty()) return LogDirectoryOfWorkingDirectory(".");
    const reader::GivenFolder& folder = reading.givenFolders.front();
    if (!folder.isLogDirectory) return LogDirectoryOfWorkingDirectory(folder.path);
    return folder.path.empty() || folder.path.back() != '/' ? folder.path + "/" : folder.path;
}

int PrintStatus(const ForwardCommand& command) {
    reader::ReadOnlyEnv env;
    ForwardState state;
    std::string error;
    switch (LoadState(command.state, &state, &error, env)) {
        case LoadResult::kLoaded:
            break;
        case LoadResult::kMissing:
            return Fail(1, "cannot read the state file " + command.state +
                               ": no such file (nothing was forwarded with it yet)");
        case LoadResult::kDamaged:
        case LoadResult::kUnreadable:
            return Fail(1, error);
    }
    const std::string directory = LogDirectoryOf(command.reading);
    const ForwardStatus status = StatusOf(state, directory, env);
    const std::string text = StatusText(status, command.state, directory, command.format == "json");
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// A device name is a folder of the collector's tree: kept to what is the
// same in every path and every shell.
constexpr size_t kMaxDeviceName = 255;  // RFC 5424's HOSTNAME, and a file name

bool IsDeviceName(const std::string& name) {
    if (name.empty() || name.size() > kMaxDeviceName || name[0] == '.') return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

// Until the log folder exists, or SIGINT or SIGTERM (then false). A folder
// still to be made (a device not yet set up) is no error; one that cannot be
// read is.
bool AwaitLogFolder(const reader::ReadingQuery& reading, std::string* folder) {
    if (access(folder->c_str(), F_OK) == 0 || errno != ENOENT) return true;
    std::fprintf(stderr, "logcore forward: the log folder %s does not exist yet; waiting for it\n",
                 folder->c_str());
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // Left blocked: the forwarder takes them over from here.
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    const timespec poll = {0, 500 * 1000 * 1000};
    for (;;) {
        if (sigtimedwait(&stops, nullptr, &poll) > 0) return false;
        // A working directory's settings may name another folder once they exist.
        *folder = LogDirectoryOf(reading);
        if (access(folder->c_str(), F_OK) == 0 || errno != ENOENT) return true;
    }
}

}  // namespace

int CheckAndForward(const ForwardCommand& command) {
    if (command.status) return PrintStatus(command);
    if (!command.format.empty()) return Fail(2, "-o goes with --status");
    if (command.to.empty()) return Fail(2, "--to is required");
    ForwardSettings settings;
    settings.window = command.window;
    settings.manifestEvery = command.manifestEvery;
    settings.since = command.reading.since;
    std::string error;
    if (!ParseRelpUrl(command.to, &settings.collector, &error)) return Fail(2, error);
    if (command.tls) {
        if (command.ca.empty() || command.cert.empty() || command.key.empty()) {
            return Fail(2, "--tls needs --ca, --cert and --key");
        }
        settings.collector.tls = true;
        settings.collector.tlsSettings =
            TlsSettings{command.ca, command.cert, command.key, command.peer};
        if (!CheckTlsSettings(settings.collector.tlsSettings, &error)) return Fail(1, error);
    } else if (!command.ca.empty() || !command.cert.empty() || !command.key.empty() ||
               !command.peer.empty()) {
        return Fail(2, "--ca, --cert, --key and --peer go with --tls");
    }
    settings.device = command.device ? *command.device : HostName();
    if (!IsDeviceName(settings.device)) {
        return Fail(2, "the device name '" + settings.device +
                           "' cannot be a folder of the collector's tree: letters, digits, '-', "
                           "'_' and '.' (not first), at most " +
                           std::to_string(kMaxDeviceName) + " bytes" +
                           (!command.device ? " (it is the host name: give --device)" : ""));
    }
    settings.stateFile = command.state;
    if (!command.resend.empty()) {
        ResendRange range;
        if (!ParseResendRange(command.resend, &range, &error)) return Fail(2, error);
        settings.logDirectory = LogDirectoryOf(command.reading);
        // No lock: the state file is only read, as a running forwarder may hold it.
        return Resend(settings, range);
    }
    if (!CanSaveBeside(command.state, &error)) return Fail(1, error);
    // Taken before any wait: a second forwarder on the state is told at once.
    StateLock lock;
    if (!lock.Take(command.state, &error)) return Fail(1, error);
    settings.logDirectory = LogDirectoryOf(command.reading);
    if (!AwaitLogFolder(command.reading, &settings.logDirectory)) return 0;
    if (access(settings.logDirectory.c_str(), R_OK | X_OK) != 0) {
        return Fail(
            1, "cannot read the log folder " + settings.logDirectory + ": " + std::strerror(errno));
    }
    return Forward(settings);
}

}  // namespace logpi::forward
