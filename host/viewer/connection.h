// Where a request's bytes come from and its answer goes: a socket, TLS over
// one, or bytes in memory. A connection is served on one thread; only
// ClientGone and ShutDown are called from others.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "host/viewer/request_control.h"

namespace logpi::viewer {

class Connection {
  public:
    virtual ~Connection() = default;
    // Appends what arrives within `milliseconds`; false when the peer has
    // closed or failed, or nothing came.
    virtual bool Receive(std::string* into, int milliseconds, bool* closed) = 0;
    virtual bool Send(const char* data, size_t size) = 0;
    // The client has hung up or reset the connection.
    virtual bool ClientGone() const = 0;
    // Wakes a Receive or Send in progress for good.
    virtual void ShutDown() = 0;
    virtual int descriptor() const = 0;
    virtual std::string peer() const = 0;
    virtual int peerPort() const = 0;
};

// A request whose answer is being decided or sent.
struct RunningRequest {
    Connection* connection;
    std::chrono::steady_clock::time_point start;
    RequestControl control;
};

}  // namespace logpi::viewer
