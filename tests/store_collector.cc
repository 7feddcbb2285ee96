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
namespace {

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";

bool Replace(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from);
    if (at == std::string::npos) return false;
    text->replace(at, from.size(), to);
    return true;
}

bool ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    if (!Replace(text, from, to)) return false;
    while (Replace(text, from, to)) {
    }
    return true;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

std::string WriterOf(const std::string& conf) {
    return conf.substr(0, conf.rfind('/') + 1) + "logpi-fleet-write";
}

}  // namespace

std::string StoreCollectorConf(const std::string& root, int port, const std::string& store,
                               const std::string& database, bool tree) {
    std::string fleet = ReadFile(LOGPI_FLEET_CONF);
    std::string storeConf = ReadFile(LOGPI_STORE_CONF);
    const std::string input = "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" +
                              std::to_string(port) + "\" maxDataSize=\"2m\" ruleset=\"" +
                              (tree ? "logpi-fleet" : "logpi-store") + "\")";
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
    if (!shaped) throw std::runtime_error("contrib/rsyslog's configurations have a new shape");
    return "global(workDirectory=\"" + root + "/work\")\n" + fleet + storeConf;
}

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
    if (pid_ > 0) return true;
    const std::string pidFile = root_ + "/rsyslogd.pid";
    unlink(pidFile.c_str());
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(log().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(kRsyslogd, kRsyslogd, "-n", "-f", conf().c_str(), "-i", pidFile.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = child;
    for (int i = 0; i < 400; ++i) {
        if (Accepts(port_)) return true;
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        usleep(25000);
    }
    Stop();
    return false;
}

void StoreCollector::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    for (int i = 0; i < 800; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(25000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::vector<pid_t> StoreCollector::IngestPids() const {
    std::vector<pid_t> pids;
    if (pid_ <= 0) return pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        // Empty when it ended meanwhile.
        const std::string stat = ReadFile(base + "/stat"), command = ReadFile(base + "/cmdline");
        // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses.
        const size_t close = stat.rfind(')');
        int parent = 0;
        char state = 0;
        if (close == std::string::npos ||
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) {
            continue;
        }
        if (parent == pid_ && command.find(std::string("ingest") + '\0') != std::string::npos) {
            pids.push_back(pid);
        }
    }
    closedir(proc);
    return pids;
}

}  // namespace logpi::testing
