/*
 * Moves bytes between a client's socket and the server, directly or through an OpenSSL session,
 * with a time limit on the waits so that a slow client does not hold its thread for good. A TLS
 * connection must finish its handshake before bytes pass; its base still finds the peer's address
 * and answers ClientGone and ShutDown on the same descriptor. Receive tells a quiet client from an
 * ended one through `closed`, while Send knows only success or failure.
 */
#include "host/viewer/socket_connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace logpi::viewer {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

SocketConnection::SocketConnection(int fd, int writeSeconds)
    : fd_(fd), writeMilliseconds_(writeSeconds * 1000) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // When this fails, or the family is neither IPv4 nor IPv6, the peer stays empty and the port
    // 0.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        char text[INET6_ADDRSTRLEN] = "";
        if (address.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port_ = ntohs(v4->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port_ = ntohs(v6->sin6_port);
        }
        peer_ = text;
    }
    // Answers are written in several pieces; none should wait for the
    // acknowledgement of the one before.
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

// False with `closed` untouched means nothing came in time; false with it set means the end of the
// stream or an error. It is never reset here, so the caller starts it at false.
bool SocketConnection::Receive(std::string* into, int milliseconds, bool* closed) {
    pollfd readable{fd_, POLLIN, 0};
    const int ready = poll(&readable, 1, milliseconds);
    if (ready <= 0) return false;
    char buffer[16 * 1024];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (got <= 0) {
        *closed = true;
        return false;
    }
    into->append(buffer, static_cast<size_t>(got));
    return true;
}

bool SocketConnection::Send(const char* data, size_t size) {
    // One deadline for the whole of the data, not one for each piece: with a limit of 10 seconds
    // and 4 gone when the socket fills up, poll waits at most 6. After a false, part of the data
    // may already have been sent.
    const auto end = Clock::now() + std::chrono::milliseconds(writeMilliseconds_);
    while (size > 0) {
        const ssize_t sent = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd writable{fd_, POLLOUT, 0};
        if (left <= 0 || poll(&writable, 1, static_cast<int>(left)) <= 0) return false;
        if ((writable.revents & (POLLERR | POLLHUP)) != 0) return false;
    }
    return true;
}

bool SocketConnection::ClientGone() const {
    pollfd state{fd_, POLLRDHUP, 0};
    // The zero timeout makes this a look, not a wait. A client that has closed only its sending
    // side counts as gone too.
    return poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void SocketConnection::ShutDown() { shutdown(fd_, SHUT_RDWR); }

TlsConnection::TlsConnection(int fd, SSL_CTX* context, int writeSeconds)
    : SocketConnection(fd, writeSeconds), fd_(fd), writeMilliseconds_(writeSeconds * 1000) {
    // Without this the SSL calls could block past their deadlines; now they return and ask for a
    // wait, which WaitForSession limits.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    ssl_ = SSL_new(context);
    // A failed SSL_new shows only as a failed Handshake. Receive and Send use the session
    // unchecked, so they need a Handshake that returned true.
    if (ssl_ != nullptr) SSL_set_fd(ssl_, fd);
}

TlsConnection::~TlsConnection() {
    if (ssl_ == nullptr) return;
    // The closing notice is still written to the socket, so the descriptor must stay open until
    // this destructor has run.
    if (established_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
}

bool TlsConnection::Handshake(int milliseconds) {
    if (ssl_ == nullptr) return false;
    const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const int result = SSL_accept(ssl_);
        if (result == 1) return established_ = true;
        if (!WaitForSession(SSL_get_error(ssl_, result), end)) return false;
    }
}

bool TlsConnection::Receive(std::string* into, int milliseconds, bool* closed) {
    // Bytes the session has already decrypted are no longer in the socket, and poll would wait for
    // them in vain.
    if (SSL_pending(ssl_) == 0) {
        pollfd readable{fd_, POLLIN, 0};
        if (poll(&readable, 1, milliseconds) <= 0) return false;
    }
    char buffer[16 * 1024];
    const int got = SSL_read(ssl_, buffer, sizeof buffer);
    if (got > 0) {
        into->append(buffer, static_cast<size_t>(got));
        return true;
    }
    const int error = SSL_get_error(ssl_, got);
    // Wanting more means that only part of a record has come, so the connection stays open.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) *closed = true;
    return false;
}

bool TlsConnection::Send(const char* data, size_t size) {
    const auto end = Clock::now() + std::chrono::milliseconds(writeMilliseconds_);
    while (size > 0) {
        // SSL_write takes an int length, hence pieces of at most 1 MiB. After a wait the loop
        // repeats the call with the same data and length, as OpenSSL asks of a retry.
        const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
        const int sent = SSL_write(ssl_, data, chunk);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
        } else if (!WaitForSession(SSL_get_error(ssl_, sent), end)) {
            return false;
        }
    }
    return true;
}

// Waits for what the session asks for; false on any other outcome or at `end`.
bool TlsConnection::WaitForSession(int error, Clock::time_point end) {
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) {
        // OpenSSL keeps its errors per thread; one left behind would mislead a later SSL_get_error
        // on this thread.
        ERR_clear_error();
        return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd ready{fd_, events, 0};
    // The check on `left` comes first because poll takes a negative timeout as no limit.
    return left > 0 && poll(&ready, 1, static_cast<int>(left)) > 0 &&
           (ready.revents & (POLLERR | POLLHUP)) == 0;
}

}  // namespace logpi::viewer
