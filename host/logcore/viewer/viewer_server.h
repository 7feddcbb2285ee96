// logcore serve: the viewer's HTTP server on one address, until SIGINT or
// SIGTERM.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "host/logcore/viewer/viewer_api.h"

namespace httplib {
class Server;
}

namespace logpi::logcore {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: one the system picks
};

// "HOST:PORT", "[IPv6]:PORT" or ":PORT"; throws a UsageError naming --listen.
ListenAddress ParseListenAddress(const std::string& text);

class ViewerServer {
  public:
    explicit ViewerServer(ViewerSetup setup);
    ~ViewerServer();
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    // Binds the address; returns the port. Throws a Failure when it cannot.
    int Bind(const ListenAddress& address);
    // Answers requests until Stop, from any thread.
    void Run();
    void Stop();

  private:
    std::unique_ptr<httplib::Server> server_;
    ViewerApi api_;
    std::atomic<bool> ended_{false};
};

// Serves until SIGINT or SIGTERM, after naming the address on standard output.
void Serve(ViewerSetup setup, const ListenAddress& address);

}  // namespace logpi::logcore
