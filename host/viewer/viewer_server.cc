#include "host/viewer/viewer_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/reader/reading.h"
#include "host/reader/command_error.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/connection.h"
#include "host/viewer/connection_threads.h"
#include "host/viewer/memory_connection.h"
#include "host/viewer/request_control.h"
#include "host/viewer/request_routing.h"
#include "host/viewer/request_stream.h"
#include "host/viewer/socket_connections.h"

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
            return "Error";
    }
}

// An answer written before the library has seen the request; the
// connection ends after it.
std::string PlainAnswer(int status, const std::string& message) {
    const std::string body = ErrorJson(message);
    return "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

class ViewerServer::Http : public httplib::Server {
  public:
    explicit Http(ViewerServer& owner) : owner_(owner) {}

    // One request already judged; false when the connection is to end.
    bool Answer(httplib::Stream& stream, bool closeAfter) {
        bool closed = false;
        const bool answered = process_request(stream, closeAfter, closed, nullptr);
        return answered && !closed && !closeAfter;
    }

    int listening() const { return svr_sock_; }

  private:
    bool process_and_close_socket(socket_t sock) override {
        if (owner_.tls_) {
            TlsConnection connection(sock, static_cast<SSL_CTX*>(owner_.tls_.get()),
                                     owner_.limits_.writeSeconds);
            if (connection.Handshake(owner_.limits_.headSeconds * 1000)) owner_.Serve(connection);
        } else {
            SocketConnection connection(sock, owner_.limits_.writeSeconds);
            owner_.Serve(connection);
        }
        close(sock);
        return true;
    }

    ViewerServer& owner_;
};

ListenAddress ParseListenAddress(const std::string& text) {
    const auto bad = [&](const std::string& why) {
        return reader::UsageError("--listen: '" + text + "' " + why);
    };
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw bad("is not of the form HOST:PORT");
    ListenAddress address;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        throw bad("holds an IPv6 address without brackets: [::1]:8080");
    }
    if (!host.empty()) address.host = host;
    const std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
        throw bad("has no port from 0 to 65535");
    }
    address.port = std::stoi(port);
    return address;
}

ViewerServer::ViewerServer(ViewerSetup setup, ServerLimits limits, std::string token)
    : limits_(limits), api_(std::move(setup)), http_(std::make_unique<Http>(*this)) {
    access_.token = std::move(token);
    httplib::Server& server = *http_;
    const size_t threads = limits_.connections + 8;
    server.new_task_queue = [threads] { return new ConnectionThreads(threads); };
    // Another process on the same port would take over some of the
    // connections: the port is this server's alone.
    server.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_keep_alive_max_count(1000);
    RouteRequests(server, access_, api_);
}

ViewerServer::~ViewerServer() {
    stopping_ = true;
    if (watch_.joinable()) watch_.join();
}

void ViewerServer::UseTls(const std::string& certificateFile, const std::string& keyFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw reader::Failure("cannot set up TLS");
    tls_ = std::shared_ptr<void>(context,
                                 [](void* made) { SSL_CTX_free(static_cast<SSL_CTX*>(made)); });
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
        ERR_clear_error();
        throw reader::Failure("--tls-cert: cannot read a PEM certificate from " + certificateFile);
    }
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        ERR_clear_error();
        throw reader::Failure("--tls-key: cannot read the PEM key of the certificate from " + keyFile);
    }
    access_.secure = true;
}

namespace {

// Whether another socket holds the address, tried with a socket of our own.
bool AddressInUse(const ListenAddress& address) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool inUse = false;
    for (addrinfo* at = found; at != nullptr && !inUse; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) continue;
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        inUse = bind(fd, at->ai_addr, at->ai_addrlen) != 0 && errno == EADDRINUSE;
        close(fd);
    }
    freeaddrinfo(found);
    return inUse;
}

}  // namespace

int ViewerServer::Bind(const ListenAddress& address) {
    const std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    const std::string where = host + ":" + std::to_string(address.port);
    int port = address.port;
    errno = 0;
    if (address.port == 0) {
        port = http_->bind_to_any_port(address.host);
    } else if (!http_->bind_to_port(address.host, address.port)) {
        port = -1;
    }
    if (port <= 0) {
        const int error = errno;
        if (address.port != 0 && AddressInUse(address)) throw reader::Failure(where + " is in use");
        throw reader::Failure("cannot listen on " + where +
                      (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    // The library's backlog is a handful; a burst of clients would wait for
    // the retransmission of their connection requests.
    listen(http_->listening(), SOMAXCONN);
    access_.listenHost = address.host;
    in_addr v4{};
    in6_addr v6{};
    access_.wildcard =
        address.host.empty() ||
        (inet_aton(address.host.c_str(), &v4) != 0 && v4.s_addr == INADDR_ANY) ||
        (inet_pton(AF_INET6, address.host.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6));
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) == 0) access_.machineName = name;
    return port;
}

void ViewerServer::Run() {
    watch_ = std::thread([this] { Watch(); });
    http_->listen_after_bind();
    ended_ = true;
}

void ViewerServer::Stop() {
    api_.Stop();
    stopping_ = true;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (RunningRequest* running : running_) running->control.Cancel("the server stops");
        for (Connection* connection : open_) connection->ShutDown();
    }
    // A stop before Run has started its loop would go unseen.
    while (!http_->is_running() && !ended_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_->stop();
}

void ViewerServer::Watch() {
    auto idleSince = Clock::now();
    while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = Clock::now();
        bool trim = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (RunningRequest* running : running_) {
                if (running->control.working() &&
                    now - running->start > std::chrono::milliseconds(limits_.workMilliseconds)) {
                    char limit[32];
                    std::snprintf(limit, sizeof limit, "%g s", limits_.workMilliseconds / 1000.0);
                    running->control.Cancel(std::string("the answer took longer than ") + limit);
                } else if (running->connection->ClientGone()) {
                    running->control.Cancel("the client has left");
                }
            }
            if (!running_.empty()) {
                idleSince = now;
                busySinceTrim_ = true;
            } else if (busySinceTrim_ && now - idleSince > std::chrono::seconds(1)) {
                busySinceTrim_ = false;
                trim = true;
            }
        }
        // What the answers used goes back to the system once they are sent,
        // not when the next burst happens to reuse it.
        if (trim) malloc_trim(0);
    }
}

void ViewerServer::Serve(Connection& connection) {
    const std::string peer = connection.peer();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (connections_ >= limits_.connections ||
            perAddress_[peer] >= limits_.connectionsPerAddress) {
            const std::string answer = PlainAnswer(503, connections_ >= limits_.connections
                                                            ? "too many connections"
                                                            : "too many connections from " + peer);
            connection.Send(answer.data(), answer.size());
            if (perAddress_[peer] == 0) perAddress_.erase(peer);
            return;
        }
        ++connections_;
        ++perAddress_[peer];
        open_.insert(&connection);
    }
    std::string received;
    for (bool first = true;; first = false) {
        // The first request's head is due from the connection's start; a later
        // one from its first byte, after a pause of up to the keep-alive time.
        auto due = Clock::now() +
                   std::chrono::seconds(first ? limits_.headSeconds : limits_.keepAliveSeconds);
        bool started = first || !received.empty();
        RequestHead head;
        bool closed = false;
        while ((head = ExamineHead(received, limits_.head)).state ==
               RequestHead::State::kIncomplete) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            if (stopping_ || closed || left <= 0) break;
            const size_t before = received.size();
            connection.Receive(&received, static_cast<int>(std::min<long long>(left, 200)),
                               &closed);
            if (!started && received.size() > before) {
                started = true;
                due = Clock::now() + std::chrono::seconds(limits_.headSeconds);
            }
        }
        if (head.state == RequestHead::State::kIncomplete) {
            if (!closed && !stopping_ && !received.empty()) {
                const std::string answer =
                    PlainAnswer(408, "the request head did not arrive within " +
                                         std::to_string(limits_.headSeconds) + " s");
                connection.Send(answer.data(), answer.size());
            }
            break;
        }
        if (head.state == RequestHead::State::kRefused) {
            const std::string answer = PlainAnswer(head.status, head.message);
            connection.Send(answer.data(), answer.size());
            break;
        }
        received.erase(0, head.consumed);

        RunningRequest running{&connection, Clock::now(), {}};
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            running_.insert(&running);
        }
        RequestStream stream(head.forwarded, connection);
        bool more = false;
        {
            const CurrentRequestScope scope(&running.control);
            more = http_->Answer(stream, stopping_);
        }
        if (!stream.Flush()) more = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            running_.erase(&running);
        }
        if (!more || stopping_) break;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(&connection);
    --connections_;
    if (--perAddress_[peer] == 0) perAddress_.erase(peer);
}

std::string ViewerServer::AnswerBytes(const std::string& received) {
    MemoryConnection connection(received);
    Serve(connection);
    return connection.sent();
}

void Serve(ViewerSetup setup, const ListenAddress& address, const ServeOptions& options) {
    // Blocked before the workers start, so that this thread alone takes them.
    reader::BlockStopSignals();
    // As many arenas as requests read at once, not one per connection's
    // thread: what a burst freed is found again by the next, and given back.
    mallopt(M_ARENA_MAX, 8);
    const bool loopback = IsLoopbackHost(address.host);
    std::string token;
    if (!loopback) {
        if (options.tokenFile.empty()) {
            token = NewToken();
        } else {
            std::ifstream file(options.tokenFile);
            if (!file) throw reader::Failure("--token-file: cannot read " + options.tokenFile);
            std::getline(file, token);
            while (!token.empty() && (token.back() == '\r' || token.back() == ' '))
                token.pop_back();
            if (token.size() < 16 ||
                token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~") != std::string::npos) {
                throw reader::Failure("--token-file: the token in " + options.tokenFile +
                              " is not 16 or more letters, digits or -_.~");
            }
        }
    }
    ViewerServer server(std::move(setup), ServerLimits{}, token);
    const bool tls = !options.tlsCertificate.empty() || !options.tlsKey.empty();
    if (tls) {
        if (options.tlsCertificate.empty() || options.tlsKey.empty()) {
            throw reader::UsageError("--tls-cert and --tls-key go together");
        }
        server.UseTls(options.tlsCertificate, options.tlsKey);
    }
    const int port = server.Bind(address);
    const std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    if (!loopback) {
        std::fprintf(stderr,
                     "logcore: note: %s is reachable from other machines; whoever has the "
                     "address with its token reads these logs\n",
                     host.c_str());
    }
    std::printf("logcore serve: listening on %s://%s:%d/%s\n", tls ? "https" : "http", host.c_str(),
                port, token.empty() ? "" : ("?token=" + token).c_str());
    std::fflush(stdout);

    std::thread worker([&] { server.Run(); });
    const sigset_t stops = reader::StopSignals();
    int received = 0;
    while (sigwait(&stops, &received) != 0) {
    }
    // Whatever runs, the server is gone soon after the signal: work that does
    // not notice its cancellation in time is ended with the process.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        std::fflush(stdout);
        std::_Exit(0);
    }).detach();
    server.Stop();
    worker.join();
}

}  // namespace logpi::viewer
