/*
 * Runs real processes and loopback sockets so that forwarding can be tested end to end. Collector
 * rewrites the shipped rsyslog configuration to a port and folders of its own when it is built;
 * Start and Stop then run rsyslogd on that same file as often as a test needs. The rewritten
 * configuration also logs the day and offset of a message to a ledger, and the functions at the
 * end pair ledger and day files by position to tell resent entries from new ones. CuttingProxy and
 * SilentListener each serve from a thread that polls for 50 ms at a time, so a set stop flag is
 * soon noticed.
 */
#include "tests/forward_fleet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tests/test_support.h"

namespace logpi::testing {
namespace {

constexpr const char* kRsyslogd = "/usr/sbin/rsyslogd";
constexpr const char* kImrelp = "imrelp.so";

// The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
// back. On failure the result is -1 and `port` keeps the caller's value, which is why FreePort
// answers 0 then.
int Listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return fd;
}

// Only text ended by a newline counts as a line, so a last line still being written is left out:
// "a\n\nb" gives "a" and "".
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t feed; (feed = text.find('\n', start)) != std::string::npos; start = feed + 1) {
        lines.push_back(text.substr(start, feed - start));
    }
    return lines;
}

// The ledger's lines: "DAY OFFSET", in the order the day files got their lines.
std::vector<std::pair<std::string, std::string>> Ledger(const Collector& collector) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!FileExists(collector.ledger())) return entries;
    for (const std::string& line : LinesOf(ReadFile(collector.ledger()))) {
        // Without a space, substr(0, npos) takes the whole line as the day, and the offset stays
        // empty.
        const size_t space = line.find(' ');
        entries.emplace_back(line.substr(0, space),
                             space == std::string::npos ? "" : line.substr(space + 1));
    }
    return entries;
}

}  // namespace

bool Replace(std::string* text, const std::string& from, const std::string& to) {
    const size_t at = text->find(from);
    if (at == std::string::npos) return false;
    text->replace(at, from.size(), to);
    return true;
}

// This makes a real connection and drops it at once, so the listener sees it too: a SilentListener
// would count it as accepted.
bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

bool ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    if (!Replace(text, from, to)) return false;
    // Each search starts again at the front of the text, so the loop ends only if `to` does not
    // itself contain `from`.
    while (Replace(text, from, to)) {
    }
    return true;
}

// The day files' writer beside the configuration in the source tree.
std::string WriterOf(const std::string& conf) {
    // With no slash in `conf`, rfind gives npos and npos + 1 wraps to 0, which leaves the bare
    // name of the writer.
    return conf.substr(0, conf.rfind('/') + 1) + "logpi-fleet-write";
}

pid_t StartRsyslogd(const std::string& conf, const std::string& pidFile, const std::string& log,
                    int port) {
    // A pid file left by an earlier run goes first, so that one found later comes from this child.
    unlink(pidFile.c_str());
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            // The copies made by dup2 do not inherit O_CLOEXEC, so they outlive the exec while
            // `out` itself is closed by it.
            dup2(out, 1);
            dup2(out, 2);
        }
        // With -n rsyslogd stays in the foreground, so the pid from fork remains the daemon's own
        // and can be waited for and signalled.
        execl(kRsyslogd, kRsyslogd, "-n", "-f", conf.c_str(), "-i", pidFile.c_str(),
              static_cast<char*>(nullptr));
        // Reached only when the exec failed. _exit skips the exit handlers and buffered output
        // that the child copied from the test process.
        _exit(127);
    }
    pid_t pid = child;
    // Ready once it accepts; bounded, and given up when it ended.
    for (int i = 0; i < 400; ++i) {
        if (Accepts(port)) return pid;
        int status;
        // WNOHANG only looks: a child that already ended, say over a bad configuration, is reaped
        // here instead of using up the 400 rounds of 25 ms, about 10 s.
        if (waitpid(pid, &status, WNOHANG) == pid) return -1;
        usleep(25000);
    }
    StopByPid(&pid);
    return -1;
}

void StopByPid(pid_t* pid) {
    // kill gives 0 and negative pids a wider meaning (a process group, or every process it may
    // signal), so a pid that is not running must never get that far. It also makes a second stop
    // harmless.
    if (*pid <= 0) return;
    kill(*pid, SIGTERM);
    int status;
    // 800 rounds of 25 ms make the 20 s of grace before SIGKILL.
    for (int i = 0; i < 800; ++i) {
        if (waitpid(*pid, &status, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        usleep(25000);
    }
    kill(*pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait may block; it also reaps the child, which would
    // otherwise stay a zombie.
    waitpid(*pid, &status, 0);
    *pid = -1;
}

std::string CollectorMissing() {
    if (access(kRsyslogd, X_OK) != 0) return "no rsyslogd";
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu/rsyslog/", "/usr/lib/rsyslog/",
                               "/usr/lib/i386-linux-gnu/rsyslog/",
                               "/usr/lib/arm-linux-gnueabihf/rsyslog/"}) {
        if (access((std::string(folder) + kImrelp).c_str(), R_OK) == 0) return "";
    }
    return "no imrelp (rsyslog-relp)";
}

int FreePort() {
    int port = 0;
    const int fd = Listen(&port);
    if (fd >= 0) close(fd);
    return port;
}

std::string ConfigurationFaults(const std::string& conf) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        execl(kRsyslogd, kRsyslogd, "-N1", "-f", conf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent's write end has to go before the loop: while it is open, read never reports the
    // end of the output.
    close(out[1]);
    std::string said;
    char buffer[4096];
    // The output is drained before waitpid. The other way round, a child with more to say than the
    // pipe holds would block in write while the parent waited for it.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) {
        said.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return said.empty() ? "rsyslogd -N1 failed" : said;
}

// Prepares everything but starts nothing. The port is chosen once and written into the file, so a
// collector stopped and started again has the same URL. fleet_ is built from root_, not from the
// parameter, which has been moved from by then.
Collector::Collector(std::string root, std::optional<CollectorTls> tls)
    : root_(std::move(root)), fleet_(root_ + "/fleet"), port_(FreePort()) {
    mkdir(root_.c_str(), 0755);
    mkdir((root_ + "/work").c_str(), 0755);
    std::string conf = ReadFile(LOGPI_FLEET_CONF);
    std::string input = "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" +
                        std::to_string(port_) + "\" maxDataSize=\"2m\" ruleset=\"logpi-fleet\"";
    if (tls) {
        input += " tls=\"on\" tls.caCert=\"" + tls->ca + "\" tls.myCert=\"" + tls->cert +
                 "\" tls.myPrivKey=\"" + tls->key + "\" tls.authMode=\"name\" tls.permittedPeer=[";
        // Builds an rsyslog array: peers a and b become ["a", "b"], the comma coming before every
        // name but the first.
        for (size_t i = 0; i < tls->permittedPeers.size(); ++i) {
            input += (i > 0 ? ", \"" : "\"") + tls->permittedPeers[i] + "\"";
        }
        input += "]";
    }
    input += ")";
    // Every replacement has to find its text; otherwise rsyslogd would run with the shipped port
    // or paths, or without a ledger. The last one uses Replace and not ReplaceAll because its new
    // text ends with the very line it looks for, which ReplaceAll would find again without end.
    const bool shaped =
        Replace(&conf,
                "input(type=\"imrelp\" port=\"2514\" maxDataSize=\"2m\" ruleset=\"logpi-fleet\")",
                input) &&
        ReplaceAll(&conf, "/srv/fleet/", fleet_ + "/") &&
        ReplaceAll(&conf, "/usr/libexec/logpi/logpi-fleet-write", WriterOf(LOGPI_FLEET_CONF)) &&
        Replace(&conf, "  set $.write = exec_template(\"logpi-day-file\")",
                "  action(type=\"omfile\" file=\"" + ledger() +
                    "\" template=\"logpi-test-ledger\")\n"
                    "  set $.write = exec_template(\"logpi-day-file\")");
    if (!shaped) throw std::runtime_error("contrib/rsyslog's configuration has a new shape");
    // The work directory and the ledger's template go in front of the shipped text, whose added
    // action refers to that template by name.
    conf = "global(workDirectory=\"" + root_ + "/work\")\n" +
           "template(name=\"logpi-test-ledger\" type=\"string\" "
           "string=\"%$!rfc5424-sd!logpi@32473!day% %$!rfc5424-sd!logpi@32473!off%\\n\")\n" +
           conf;
    WriteFile(root_ + "/rsyslog.conf", conf);
}

Collector::~Collector() { Stop(); }

bool Collector::Start() {
    // A collector that is already running is left alone, and Start then just answers true.
    if (pid_ <= 0) pid_ = StartRsyslogd(root_ + "/rsyslog.conf", root_ + "/rsyslogd.pid", log(), port_);
    return pid_ > 0;
}

void Collector::Stop() { StopByPid(&pid_); }

CuttingProxy::CuttingProxy(int port, size_t cutAfter) : target_(port), cutAfter_(cutAfter) {
    // The listener is open before the thread starts, so port() is valid as soon as the constructor
    // returns.
    listener_ = Listen(&port_);
    thread_ = std::thread([this] { Serve(); });
}

CuttingProxy::~CuttingProxy() {
    stop_ = true;
    // The thread is joined before the listener is closed, so Serve never polls a descriptor that
    // is closed or already reused.
    thread_.join();
    close(listener_);
}

void CuttingProxy::Serve() {
    bool cut = false;
    while (!stop_) {
        pollfd wait{listener_, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(target_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            continue;
        }
        // The count starts anew with each connection, so the cut falls on the first one that
        // reaches cutAfter_ by itself. `cut` outlives the connections and keeps it to one.
        size_t relayed = 0;
        bool open = true;
        while (open && !stop_) {
            pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(both, 2, 50) <= 0) continue;
            for (int side = 0; side < 2 && open; ++side) {
                // A hangup or error also sets revents; the read below then returns 0 or -1 and
                // ends the connection.
                if (both[side].revents == 0) continue;
                char buffer[4096];
                size_t room = sizeof buffer;
                // Never reads past the limit, so the server gets at most cutAfter_ bytes before
                // the cut and the subtraction cannot wrap. With cutAfter_ 5000 the client's side
                // is read as up to 4096 bytes, then at most the rest, 904 after a full first read.
                // Bytes from the server do not count.
                if (side == 0 && !cut) room = std::min(room, cutAfter_ - relayed);
                const ssize_t got = read(both[side].fd, buffer, room);
                if (got <= 0) {
                    open = false;
                    break;
                }
                const int to = side == 0 ? server : client;
                // MSG_NOSIGNAL turns a write to a closed peer into an error; a SIGPIPE would end
                // the whole test program.
                if (send(to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) open = false;
                if (side == 0 && !cut) {
                    relayed += static_cast<size_t>(got);
                    if (relayed >= cutAfter_) {
                        cut = true;
                        ++cuts_;
                        open = false;
                    }
                }
            }
        }
        close(client);
        close(server);
    }
}

Certificates::Certificates(const std::string& folder) : dir(folder) {
    mkdir(dir.c_str(), 0755);
    // The order matters: a CA's key and certificate must exist before anything is signed with
    // them, and the first failure skips the rest. The impostor has the collector's common name and
    // address but the stranger's signature, so only the chain to the CA gives it away.
    made = Make("ca", "", "cn = \"logpi test CA\"\nca\ncert_signing_key\nexpiration_days = 2\n") &&
           Make("collector", "ca",
                "cn = \"collector\"\nip_address = \"127.0.0.1\"\ndns_name = \"collector.test\"\n"
                "tls_www_server\nsigning_key\nencryption_key\nexpiration_days = 2\n") &&
           Make("device", "ca",
                "cn = \"dev-1\"\ndns_name = \"dev-1\"\ntls_www_client\nsigning_key\n"
                "encryption_key\nexpiration_days = 2\n") &&
           Make("stranger", "", "cn = \"stranger CA\"\nca\ncert_signing_key\nexpiration_days = 2\n") &&
           Make("impostor", "stranger",
                "cn = \"collector\"\nip_address = \"127.0.0.1\"\ntls_www_server\nsigning_key\n"
                "encryption_key\nexpiration_days = 2\n");
}

bool Certificates::Make(const std::string& name, const std::string& signer,
                        const std::string& tmpl) {
    WriteFile(dir + "/" + name + ".tmpl", tmpl);
    // The shell runs both certtool calls and the paths are not quoted, so `dir` must hold no
    // spaces or shell characters. An empty signer makes a self-signed certificate.
    std::string command = "certtool --generate-privkey --key-type=ecdsa --outfile " + key(name) +
                          " >/dev/null 2>&1 && certtool ";
    command += signer.empty()
                   ? "--generate-self-signed"
                   : "--generate-certificate --load-ca-certificate " + pem(signer) +
                         " --load-ca-privkey " + key(signer);
    command += " --load-privkey " + key(name) + " --template " + dir + "/" + name +
               ".tmpl --outfile " + pem(name) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

SilentListener::SilentListener(int port) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
        close(listener_);
        // -1 tells both listening() and Close that there is neither a socket nor a thread.
        listener_ = -1;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

void SilentListener::Serve() {
    // Accepted sockets are kept open until the loop ends; closing one earlier would show the
    // client an end instead of silence.
    std::vector<int> held;
    while (!stop_) {
        pollfd wait{listener_, POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        held.push_back(client);
        ++accepted_;
    }
    for (const int fd : held) close(fd);
}

bool SilentListener::AwaitAccepted(int count, double seconds) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    // Polls every 20 ms until enough connections came or the time is up; more than `count` also
    // passes.
    while (accepted_ < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return accepted_ >= count;
}

void SilentListener::Close() {
    // Lets the destructor follow an explicit Close, and guards a listener that never started,
    // whose thread could not be joined.
    if (listener_ < 0) return;
    stop_ = true;
    thread_.join();
    close(listener_);
    listener_ = -1;
}

std::map<std::string, std::vector<std::string>> DayFileLines(const std::string& logs) {
    std::map<std::string, std::vector<std::string>> files;
    for (const std::string& name : ListNames(logs)) files[name] = LinesOf(ReadFile(logs + "/" + name));
    return files;
}

std::vector<std::string> SearchedEntries(const std::string& logs) {
    const ChildRun run =
        RunLogcore({"search", "-D", logs, "--format", "jsonl", "--since", "@0", "--until",
                    "@2147483646"},
                   {"TZ=Europe/Berlin"});
    std::vector<std::string> entries;
    for (const std::string& line : SplitLines(run.out)) {
        nlohmann::json entry = nlohmann::json::parse(line);
        // These fields depend on where the folder lies, so without them a device's entries and the
        // collector's copy can be compared as equal.
        entry.erase("folder");
        entry.erase("day_file");
        entry.erase("cursor");
        entries.push_back(entry.dump());
    }
    // A failed search becomes an entry of its own, so a comparison fails with the reason in view
    // and not with a list that is merely short.
    if (run.status != 0) entries.push_back("search failed: " + run.err);
    return entries;
}

// Line i of a day file belongs to the i-th ledger entry of the same day, so the pairing needs one
// line per message. With offsets 10, 20, 20, 30 the third of four lines is left out and the result
// is 1.
size_t WriteWithoutDuplicates(const Collector& collector, const std::string& device,
                              const std::string& into) {
    mkdir(into.c_str(), 0755);
    const std::string central = collector.fleet() + "/" + device + "/logs";
    const auto ledger = Ledger(collector);
    size_t duplicates = 0;
    for (const auto& [name, lines] : DayFileLines(central)) {
        // The day is the first eight characters of the name: 20261226.txt gives 20261226.
        const std::string day = name.substr(0, 8);
        std::vector<std::string> offsets;
        for (const auto& [ledgerDay, offset] : ledger) {
            if (ledgerDay == day) offsets.push_back(offset);
        }
        std::set<std::string> seen;
        std::string kept;
        for (size_t i = 0; i < lines.size(); ++i) {
            // A line beyond the ledger gets a key of its own from its index, so it is kept and not
            // taken for a duplicate.
            const std::string key = i < offsets.size() ? offsets[i] : "unknown " + std::to_string(i);
            if (!seen.insert(key).second) {
                ++duplicates;
                continue;
            }
            kept += lines[i] + "\n";
        }
        WriteFile(into + "/" + name, kept);
    }
    return duplicates;
}

size_t LinesInLedger(const Collector& collector) { return Ledger(collector).size(); }

size_t EntriesInLedger(const Collector& collector) {
    // The set merges repeated pairs: a ledger with the same day and offset twice and one other has
    // 3 lines but 2 entries.
    std::set<std::pair<std::string, std::string>> unique;
    for (const auto& entry : Ledger(collector)) unique.insert(entry);
    return unique.size();
}

}  // namespace logpi::testing
