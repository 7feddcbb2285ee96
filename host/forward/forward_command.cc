#include "host/forward/forward_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/forward/cursor.h"
#include "host/forward/forwarder.h"
#include "host/reader/time_parse.h"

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

}  // namespace

int RunForwardCommand(int argc, char** argv, int64_t now) {
    CLI::App app("Forwards a log folder to an rsyslog collector over RELP, entry by entry, "
                 "resuming after the last entry it acknowledged",
                 "logcore forward");
    std::string directory, logDirectory, to, state, device, since;
    std::string ca, cert, key, peer;
    bool tls = false;
    size_t window = 1024;
    auto* dir = app.add_option("--dir", directory, "The plug-in's working directory");
    app.add_option("-D,--directory", logDirectory, "The log directory itself")->excludes(dir);
    app.add_option("--to", to, "The collector, relp://HOST:PORT")->required();
    app.add_option("--state", state, "The cursor file: where forwarding stands")->required();
    app.add_option("--device", device, "The name the collector files the entries under "
                                       "(default: the host name)");
    app.add_flag("--tls", tls, "Connect with TLS; needs --ca, --cert and --key");
    app.add_option("--ca", ca, "The CA certificate that signed the collector's, PEM");
    app.add_option("--cert", cert, "This device's certificate, PEM");
    app.add_option("--key", key, "This device's private key, PEM");
    app.add_option("--peer", peer, "The name on the collector's certificate (default: HOST)");
    app.add_option("-S,--since", since,
                   "Without a cursor, start with the entries of this time (default: the oldest)");
    app.add_option("--window", window, "Messages in flight before an acknowledgement, 1 to 65536")
        ->check(CLI::Range(size_t{1}, size_t{65536}));
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        return Fail(2, error.what());
    }

    ForwardSettings settings;
    settings.window = window;
    std::string error;
    if (!ParseRelpUrl(to, &settings.collector, &error)) return Fail(2, error);
    if (tls) {
        if (ca.empty() || cert.empty() || key.empty()) {
            return Fail(2, "--tls needs --ca, --cert and --key");
        }
        settings.collector.tls = true;
        settings.collector.tlsSettings = TlsSettings{ca, cert, key, peer};
        if (!CheckTlsSettings(settings.collector.tlsSettings, &error)) return Fail(1, error);
    } else if (!ca.empty() || !cert.empty() || !key.empty() || !peer.empty()) {
        return Fail(2, "--ca, --cert, --key and --peer go with --tls");
    }
    if (!since.empty()) {
        const std::optional<int64_t> time = reader::ParseTime(since, now);
        if (!time) return Fail(2, "--since " + since + ": not a time");
        settings.since = static_cast<int32_t>(std::clamp<int64_t>(*time, 0, INT32_MAX));
    }
    if (!logDirectory.empty()) {
        settings.logDirectory = logDirectory.back() == '/' ? logDirectory : logDirectory + "/";
    } else {
        settings.logDirectory =
            LogDirectoryOfWorkingDirectory(directory.empty() ? "." : directory);
    }
    if (access(settings.logDirectory.c_str(), R_OK | X_OK) != 0) {
        return Fail(1, "cannot read the log folder " + settings.logDirectory + ": " +
                           std::strerror(errno));
    }
    settings.stateFile = state;
    if (!CanSaveBeside(state, &error)) return Fail(1, error);
    settings.device = device.empty() ? HostName() : device;
    return Forward(settings);
}

}  // namespace logpi::forward
