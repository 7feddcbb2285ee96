// A ClickHouse server of the test's own for the fleet's store: its
// configuration, data and logs in a scratch folder, free ports on 127.0.0.1,
// stopped by its pid. scripts/clickhouse-scratch-server.sh writes its
// configuration, so the tests and the benches run the same server.
#pragma once

#include <sys/types.h>

#include <string>

namespace logpi::testing {

// Why a store cannot run here; empty when it can.
std::string StoreMissing();

class StoreServer {
  public:
    explicit StoreServer(std::string root);
    ~StoreServer();
    StoreServer(const StoreServer&) = delete;
    StoreServer& operator=(const StoreServer&) = delete;

    // Starts it (again, after Kill or Stop, on the same ports and data) and
    // waits until it answers; false when it did not.
    bool Start();
    // SIGTERM by its pid, waiting for its end (a SIGKILL after 30 s).
    void Stop();
    // SIGKILL by its pid: a crash.
    void Kill();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    int httpPort() const { return httpPort_; }
    // "http://127.0.0.1:PORT", as `--to` and `--store` take it.
    std::string url() const;
    const std::string& root() const { return root_; }

    struct Answer {
        int status = 0;  // 0: no answer
        std::string body;
    };
    // One statement over HTTP, with `body` after it (an INSERT's rows).
    Answer Query(const std::string& sql, const std::string& body = "") const;
    // The answer's body of a SELECT that must succeed; throws otherwise.
    std::string Select(const std::string& sql) const;
    // Applies contrib/clickhouse's schema with `database` in place of logpi.
    bool ApplySchema(const std::string& database = "logpi") const;

  private:
    std::string root_;
    int httpPort_, tcpPort_;
    pid_t pid_ = -1;
};

}  // namespace logpi::testing
