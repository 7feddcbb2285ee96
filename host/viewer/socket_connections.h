// The connections of a listening socket: plain, or TLS over the same socket.
// Each lives on the stack of the thread that serves it.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "host/viewer/connection.h"

namespace logpi::viewer {

class SocketConnection : public Connection {
  public:
    // `fd` stays the caller's to close; a Send waits at most `writeSeconds`
    // for the client to take what it is sent.
    SocketConnection(int fd, int writeSeconds);

    bool Receive(std::string* into, int milliseconds, bool* closed) override;
    bool Send(const char* data, size_t size) override;
    bool ClientGone() const override;
    void ShutDown() override;
    int descriptor() const override { return fd_; }
    std::string peer() const override { return peer_; }
    int peerPort() const override { return port_; }

  private:
    int fd_;
    int writeMilliseconds_;
    std::string peer_;
    int port_ = 0;
};

// A connection over TLS: the same socket, its bytes through the session.
class TlsConnection : public SocketConnection {
  public:
    // `context` must outlive the connection; the socket turns non-blocking.
    TlsConnection(int fd, SSL_CTX* context, int writeSeconds);
    ~TlsConnection() override;
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // The handshake, within `milliseconds`; before any Receive or Send.
    bool Handshake(int milliseconds);

    bool Receive(std::string* into, int milliseconds, bool* closed) override;
    bool Send(const char* data, size_t size) override;

  private:
    bool WaitForSession(int error, std::chrono::steady_clock::time_point end);

    int fd_;
    int writeMilliseconds_;
    SSL* ssl_ = nullptr;
    bool established_ = false;
};

}  // namespace logpi::viewer
