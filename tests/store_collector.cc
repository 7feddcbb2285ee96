/*
 * Runs rsyslogd on a configuration made from the two shipped ones, with ports, paths and the
 * ingest command replaced by the test's own. The constructor picks a port, makes the directories
 * and writes the configuration; Start and Stop then work on the process through its pid.
 * IngestPids finds rsyslogd's ingest children by walking /proc.
 */
#include "tests/store_collector.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/forward_fleet.h"
#include "tests/test_support.h"

namespace logpi::testing {

std::string StoreCollectorConf(const std::string& root, int port, const std::string& store,
                               const std::string& database, bool tree) {
    std::string fleet = ReadFile(LOGPI_FLEET_CONF);
    std::string storeConf = ReadFile(LOGPI_STORE_CONF);
    const std::string input = "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" +
                              std::to_string(port) + "\" maxDataSize=\"2m\" ruleset=\"" +
                              (tree ? "logpi-fleet" : "logpi-store") + "\")";
    // The && chain stops at the first replacement that reports false. The call to the store's
    // ruleset is uncommented only with `tree`; otherwise the input names that ruleset directly.
    const bool shaped =
        Replace(&fleet,
                "input(type=\"imrelp\" port=\"2514\" maxDataSize=\"2m\" ruleset=\"logpi-fleet\")",
                input) &&
        ReplaceAll(&fleet, "/srv/fleet/", root + "/fleet/") &&
        ReplaceAll(&fleet, "/usr/libexec/logpi/logpi-fleet-write", WriterOf(LOGPI_FLEET_CONF)) &&
        (!tree || Replace(&fleet, "# call logpi-store", "call logpi-store")) &&
        Replace(&storeConf,
                "binary=\"/usr/bin/logcore ingest --to http://127.0.0.1:8123 --journal "
                "/var/spool/rsyslog/logpi-ingest.journal\"",
                std::string("binary=\"") + LOGCORE_PATH + " ingest --to " + store + " --database " +
                    database + " --journal " + root + "/work/logpi-ingest.journal\" output=\"" +
                    root + "/ingest.err\"");
    // A shipped file that no longer holds the expected text stops the test here, before rsyslogd
    // could run with system paths.
    if (!shaped) throw std::runtime_error("contrib/rsyslog's configurations have a new shape");
    return "global(workDirectory=\"" + root + "/work\")\n" + fleet + storeConf;
}

// The port is chosen once and written into the configuration, so url() stays valid across a Stop
// and a new Start.
StoreCollector::StoreCollector(std::string root, const std::string& store,
                               const std::string& database, bool tree)
    : root_(std::move(root)), port_(FreePort()) {
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/work").c_str(), 0755);
    mkdir((root_ + "/fleet").c_str(), 0755);
    WriteFile(conf(), StoreCollectorConf(root_, port_, store, database, tree));
}

StoreCollector::~StoreCollector() { Stop(); }

bool StoreCollector::Start() {
    // Does nothing while a pid is held, so a second call starts no second rsyslogd.
    if (pid_ <= 0) pid_ = StartRsyslogd(conf(), root_ + "/rsyslogd.pid", log(), port_);
    return pid_ > 0;
}

void StoreCollector::Stop() { StopByPid(&pid_); }

std::vector<pid_t> StoreCollector::IngestPids() const {
    std::vector<pid_t> pids;
    if (pid_ <= 0) return pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = readdir(proc)) {
        // Names in /proc that are not numbers, such as "self", give 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        // Empty when it ended meanwhile.
        const std::string stat = ReadFile(base + "/stat"), command = ReadFile(base + "/cmdline");
        // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        int parent = 0;
        char state = 0;
        // Reading starts behind the last parenthesis: "812 (a) b) S 700" gives state S and parent
        // 700.
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) {
            continue;
        }
        // Arguments in cmdline end in a zero byte, so this needs an argument ending in "ingest";
        // the journal's path does not match.
        if (parent == pid_ && command.find(std::string("ingest") + '\0') != std::string::npos) {
            pids.push_back(pid);
        }
    }
    closedir(proc);
    return pids;
}

}  // namespace logpi::testing
