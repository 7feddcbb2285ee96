// rsyslogd started by a test as the collector of a fleet's store: the
// shipped configurations (contrib/rsyslog's logpi-fleet.conf and
// logpi-store.conf) on 127.0.0.1, whose omprog action runs the built
// `logcore ingest` into the test's own ClickHouse. Its work directory, pid
// file, fleet tree and ingest's standard error live in `root`.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace logpi::testing {

class StoreCollector {
  public:
    // `store`: "http://127.0.0.1:PORT". With `tree`, the central tree is
    // written beside the store (the fleet ruleset calls the store's);
    // without, the input feeds the store alone.
    StoreCollector(std::string root, const std::string& store, const std::string& database,
                   bool tree);
    ~StoreCollector();
    StoreCollector(const StoreCollector&) = delete;
    StoreCollector& operator=(const StoreCollector&) = delete;

    // Starts it (again) and waits until it listens; false when it did not.
    bool Start();
    // SIGTERM by its pid, waiting for its end (a SIGKILL after 20 s).
    void Stop();
    bool running() const { return pid_ > 0; }

    // The pids of the `logcore ingest` processes rsyslogd runs now.
    std::vector<pid_t> IngestPids() const;

    int port() const { return port_; }
    std::string url() const { return "relp://127.0.0.1:" + std::to_string(port_); }
    std::string fleet() const { return root_ + "/fleet"; }
    std::string log() const { return root_ + "/rsyslogd.out"; }
    // What ingest wrote on its standard error.
    std::string ingestLog() const { return root_ + "/ingest.err"; }
    std::string conf() const { return root_ + "/rsyslog.conf"; }

  private:
    std::string root_;
    int port_;
    pid_t pid_ = -1;
};

// The configuration StoreCollector runs, without starting anything.
std::string StoreCollectorConf(const std::string& root, int port, const std::string& store,
                               const std::string& database, bool tree);

}  // namespace logpi::testing
