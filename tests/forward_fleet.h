// A fleet in a scratch folder for the forwarding tests: a device's folder
// written through the plug-in, a real rsyslogd as the collector with the
// shipped configuration, and logcore forward between them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/logcore_process.h"

namespace logpi::testing {

// Why the real collector cannot run here; empty when it can.
std::string CollectorMissing();

// A free TCP port on 127.0.0.1.
int FreePort();

// Whether something accepts connections on 127.0.0.1:`port`.
bool Accepts(int port);

// `from` in `text` replaced by `to`, the first or every one; false when
// there was none, as a configuration of a new shape has.
bool Replace(std::string* text, const std::string& from, const std::string& to);
bool ReplaceAll(std::string* text, const std::string& from, const std::string& to);

// The day files' writer beside the configuration `conf` in the source tree.
std::string WriterOf(const std::string& conf);

// rsyslogd -n on `conf`, its output appended to `log`, waited for until it
// accepts on `port`; its pid, or -1 when it did not come up.
pid_t StartRsyslogd(const std::string& conf, const std::string& pidFile, const std::string& log,
                    int port);
// SIGTERM by its pid, waiting for its end (a SIGKILL after 20 s); -1 after.
void StopByPid(pid_t* pid);

// What `rsyslogd -N1 -f conf` finds wrong with a configuration; empty when
// nothing.
std::string ConfigurationFaults(const std::string& conf);

struct CollectorTls {
    std::string ca, cert, key;
    std::vector<std::string> permittedPeers;
};

// rsyslogd started by the test on 127.0.0.1 with contrib/rsyslog's
// configuration, its fleet, work directory and pid file in `root`. It also
// keeps a ledger of each entry's day and offset, to tell duplicates apart.
class Collector {
  public:
    Collector(std::string root, std::optional<CollectorTls> tls = std::nullopt);
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // Starts it and waits until it listens; false when it did not.
    bool Start();
    // SIGTERM by its pid, waiting for its end (a SIGKILL after 20 s).
    void Stop();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    std::string url() const { return "relp://127.0.0.1:" + std::to_string(port_); }
    const std::string& fleet() const { return fleet_; }
    std::string ledger() const { return root_ + "/ledger"; }
    std::string log() const { return root_ + "/rsyslogd.out"; }

  private:
    std::string root_, fleet_;
    int port_;
    pid_t pid_ = -1;
};

// Relays one connection at a time to `port`, cutting the first connection
// after `cutAfter` bytes from the client; later ones pass unharmed.
class CuttingProxy {
  public:
    CuttingProxy(int port, size_t cutAfter);
    ~CuttingProxy();
    int port() const { return port_; }
    int cuts() const { return cuts_; }

  private:
    void Serve();
    int listener_ = -1;
    int port_ = 0;
    int target_;
    size_t cutAfter_;
    std::atomic<bool> stop_{false};
    std::atomic<int> cuts_{0};
    std::thread thread_;
};

// Test certificates made with GnuTLS's certtool in `folder`: a CA, the
// collector's and the device's; and a stranger's CA with a collector
// certificate of its own. `made` says whether certtool made them all.
struct Certificates {
    explicit Certificates(const std::string& folder);
    std::string pem(const std::string& name) const { return dir + "/" + name + ".pem"; }
    std::string key(const std::string& name) const { return dir + "/" + name + ".key"; }

    std::string dir;
    bool made = false;

  private:
    bool Make(const std::string& name, const std::string& signer, const std::string& tmpl);
};

// A listener on 127.0.0.1:`port` that accepts connections and never answers
// nor reads them: a collector whose handshake stalls. Closing it closes them all.
class SilentListener {
  public:
    explicit SilentListener(int port);
    ~SilentListener() { Close(); }
    bool listening() const { return listener_ >= 0; }
    // Waits up to `seconds` until it has accepted `count` connections.
    bool AwaitAccepted(int count, double seconds);
    void Close();

  private:
    void Serve();
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// The lines of the day files of `logs`, by file name.
std::map<std::string, std::vector<std::string>> DayFileLines(const std::string& logs);

// What `logcore search --format jsonl` shows of `logs` over all time, each
// line without the folder's label and path.
std::vector<std::string> SearchedEntries(const std::string& logs);

// The central day files with each entry kept once (by the ledger's day and
// offset), written to `into`; returns how many duplicates were left out.
size_t WriteWithoutDuplicates(const Collector& collector, const std::string& device,
                              const std::string& into);

// How many different entries (day and offset) the ledger holds.
size_t EntriesInLedger(const Collector& collector);
// How many messages it holds, duplicates too.
size_t LinesInLedger(const Collector& collector);

}  // namespace logpi::testing
