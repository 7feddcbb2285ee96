// The connection loop: the requests of one connection, one after another,
// each head judged before the library sees it, within the server's caps on
// connections and its deadlines for heads and for pauses between requests.
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "host/viewer/api_answers.h"
#include "host/viewer/connection.h"
#include "host/viewer/memory_connection.h"
#include "host/viewer/request_control.h"
#include "host/viewer/request_head.h"
#include "host/viewer/request_stream.h"
#include "host/viewer/socket_connections.h"
#include "host/viewer/viewer_http.h"
#include "host/viewer/viewer_server.h"

namespace logpi::viewer {
namespace {

using Clock = std::chrono::steady_clock;

const char* ReasonOf(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        default:
            // Any status not listed above still gets a reason phrase, so the status line is never
            // left without one.
            return "Error";
    }
}

// An answer written before the library has seen the request; the
// connection ends after it.
void SendPlainAnswer(Connection& connection, int status, const std::string& message) {
    const std::string body = ErrorJson(message);
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
    // The result of Send is not looked at, because the connection ends after this answer whether
    // or not it arrived.
    connection.Send(answer.data(), answer.size());
}

}  // namespace

// Takes over fd and closes it on every path. Each connection object lives only inside its branch,
// so it is destroyed, and already out of open_, before the descriptor is closed and its number can
// be reused.
void ViewerServer::ServeSocket(int fd) {
    if (tls_) {
        TlsConnection connection(fd, static_cast<SSL_CTX*>(tls_.get()), limits_.writeSeconds);
        // Counted in before its handshake: connections that never finish one
        // are held to the caps of any other, and a refusal costs no handshake.
        if (Admit(connection, connection.peer(), false)) {
            if (Handshake(connection)) ServeRequests(connection);
            Leave(connection);
        }
    } else {
        SocketConnection connection(fd, limits_.writeSeconds);
        ServeConnection(connection);
    }
    close(fd);
}

void ViewerServer::ServeConnection(Connection& connection) {
    if (!Admit(connection, connection.peer(), true)) return;
    ServeRequests(connection);
    Leave(connection);
}

bool ViewerServer::Handshake(TlsConnection& connection) {
    const std::string peer = connection.peer();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (handshakes_[peer] >= limits_.handshakesPerAddress) {
            // The lookup above adds a zero entry for a new address. It can still be zero here only
            // when the limit itself is zero, and is then removed so that the map keeps just the
            // addresses with a handshake under way.
            if (handshakes_[peer] == 0) handshakes_.erase(peer);
            return false;
        }
        ++handshakes_[peer];
    }
    // Runs without mutex_, since it may last as long as a head is allowed to; holding the lock
    // would stall Admit and Leave for the other connections.
    const bool established = connection.Handshake(limits_.headSeconds * 1000);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--handshakes_[peer] == 0) handshakes_.erase(peer);
    return established;
}

// `received` outlives each round: bytes that came in behind one head are kept and examined first
// for the next.
void ViewerServer::ServeRequests(Connection& connection) {
    std::string received;
    for (bool first = true;; first = false) {
        bool closed = false;
        const RequestHead head = ReceiveHead(connection, first, &received, &closed);
        if (head.state == RequestHead::State::kIncomplete) {
            // A 408 goes out only for a head that was begun and ran out of time. A closed peer, a
            // stopping server or a pause in which nothing arrived ends the connection silently.
            if (!closed && !stopping_ && !received.empty()) {
                SendPlainAnswer(connection, 408,
                                "the request head did not arrive within " +
                                    std::to_string(limits_.headSeconds) + " s");
            }
            break;
        }
        if (head.state == RequestHead::State::kRefused) {
            SendPlainAnswer(connection, head.status, head.message);
            break;
        }
        received.erase(0, head.consumed);
        if (!AnswerRequest(connection, head) || stopping_) break;
    }
}

// Checks and counts under one lock, so two threads cannot both take the last place. True must be
// matched by exactly one Leave; after false nothing is counted. `answer` is false before a TLS
// handshake, when no HTTP answer can be sent yet.
bool ViewerServer::Admit(Connection& connection, const std::string& peer, bool answer) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    if (connections_ >= limits_.connections || perAddress_[peer] >= limits_.connectionsPerAddress) {
        if (answer) {
            SendPlainAnswer(connection, 503,
                            connections_ >= limits_.connections
                                ? "too many connections"
                                : "too many connections from " + peer);
        }
        if (perAddress_[peer] == 0) perAddress_.erase(peer);
        return false;
    }
    ++connections_;
    ++perAddress_[peer];
    open_.insert(&connection);
    return true;
}

// Must run before the connection is destroyed, since open_ holds its bare address.
void ViewerServer::Leave(Connection& connection) {
    const std::string peer = connection.peer();
    const std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(&connection);
    --connections_;
    if (--perAddress_[peer] == 0) perAddress_.erase(peer);
}

RequestHead ViewerServer::ReceiveHead(Connection& connection, bool first, std::string* received,
                                      bool* closed) {
    // The first request's head is due from the connection's start; a later
    // one from its first byte, after a pause of up to the keep-alive time.
    auto due =
        Clock::now() + std::chrono::seconds(first ? limits_.headSeconds : limits_.keepAliveSeconds);
    bool started = first || !received->empty();
    RequestHead head;
    // The buffer is examined before any waiting, so a head already received whole is returned
    // without a Receive, and one completed by the last bytes before the peer closed is still
    // accepted.
    while ((head = ExamineHead(*received, limits_.head)).state == RequestHead::State::kIncomplete) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        if (stopping_ || *closed || left <= 0) break;
        const size_t before = received->size();
        // Waits in slices of at most 200 ms so that stopping_ is noticed soon: with 3500 ms left
        // it waits 200, with 120 left it waits 120.
        connection.Receive(received, static_cast<int>(std::min<long long>(left, 200)), closed);
        // The deadline moves once, at the first byte, so bytes trickling in cannot extend it. With
        // a keep-alive of 5 s and 10 s for heads, a first byte after 4 s makes the head due 14 s
        // after the pause began.
        if (!started && received->size() > before) {
            started = true;
            due = Clock::now() + std::chrono::seconds(limits_.headSeconds);
        }
    }
    return head;
}

bool ViewerServer::AnswerRequest(Connection& connection, const RequestHead& head) {
    RunningRequest running{&connection, Clock::now(), {}};
    // Limit and peer are set before the scope below makes this control the one CurrentRequest()
    // returns; SendFollow counts its streams by that peer.
    running.control.SetWorkLimit(limits_.workMilliseconds);
    running.control.SetPeer(connection.peer());
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The set holds the address of a local, so it is erased again under the lock before this
        // method returns.
        running_.insert(&running);
    }
    RequestStream stream(head.forwarded, connection);
    bool more = false;
    {
        const CurrentRequestScope scope(&running.control);
        more = http_->AnswerJudged(stream, stopping_);
    }
    // An answer that could not be sent whole ends the connection, whatever the library said about
    // keeping it.
    if (!stream.Flush()) more = false;
    const std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(&running);
    return more;
}

// Takes the same path as a plain socket, so the connection caps and stopping_ apply here too; when
// stopping, nothing is sent.
std::string ViewerServer::AnswerBytes(const std::string& received) {
    MemoryConnection connection(received);
    ServeConnection(connection);
    return connection.sent();
}

}  // namespace logpi::viewer
