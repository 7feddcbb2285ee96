/*
 * Runs the viewer's server from its listen address to its shutdown. The constructor prepares the
 * HTTP library's server and its routes, Bind must then claim the port, and Run blocks in the
 * accept loop until Stop is called from another thread. Beside that loop a watching thread applies
 * deadlines, cancels requests whose client has gone and gives memory back after busy spells. The
 * threads meet through stopping_ and ended_, and through mutex_, held while the lists of running
 * requests and open connections are walked.
 */
#include "host/viewer/viewer_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/reader/command_error.h"
#include "host/viewer/connection.h"
#include "host/viewer/connection_threads.h"
#include "host/viewer/request_routing.h"
#include "host/viewer/viewer_http.h"

namespace logpi::viewer {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ListenAddress ParseListenAddress(const std::string& text) {
    const auto usageError = [&](const std::string& why) {
        return reader::UsageError("--listen: '" + text + "' " + why);
    };
    // The last colon parts host and port, so "[::1]:8080" gives "::1" and 8080, while "::1:8080"
    // leaves a host with colons and is refused. ":8080" keeps the default host of ListenAddress.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw usageError("is not of the form HOST:PORT");
    ListenAddress address;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        throw usageError("holds an IPv6 address without brackets: [::1]:8080");
    }
    if (!host.empty()) address.host = host;
    const std::string port = text.substr(colon + 1);
    // The tests run in this order so that stoi sees one to five digits and cannot throw; 99999
    // gets that far and fails the range. Port 0 passes, and Bind then lets the system choose.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
        throw usageError("has no port from 0 to 65535");
    }
    address.port = std::stoi(port);
    return address;
}

ViewerServer::ViewerServer(ViewerSetup setup, ServerLimits limits, std::string token)
    : limits_(limits), api_(std::move(setup)), http_(std::make_unique<HttpLibraryServer>(*this)) {
    access_.token = std::move(token);
    // A request's large buffers (the places of a date's lines, a page's
    // body) go straight back to the system when it ends: with the default
    // threshold, which rises to the largest block freed, they would stay in
    // the arenas of the hundreds of connection threads, each keeping its own.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    httplib::Server& server = *http_;
    const size_t threads = limits_.connections + 8;
    // The library calls this when it starts to listen and owns the queue it gets. The count is
    // captured by value because that happens after the constructor has returned.
    server.new_task_queue = [threads] { return new ConnectionThreads(threads); };
    // Another process on the same port would take over some of the
    // connections: the port is this server's alone.
    server.set_socket_options([](socket_t sock) {
        // This replaces the library's own socket options. SO_REUSEADDR lets a restarted server
        // bind while old connections linger in TIME_WAIT.
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_keep_alive_max_count(1000);
    RouteRequests(server, access_, tokenFailures_, api_);
}

ViewerServer::~ViewerServer() {
    // Set before the join, or the watching thread would not leave its loop. That thread uses this
    // object's members, so it must have ended before they go. If Run was never called there is
    // nothing to join.
    stopping_ = true;
    if (watch_.joinable()) watch_.join();
}

void ViewerServer::UseTls(const std::string& certificateFile, const std::string& keyFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) throw reader::Failure("cannot set up TLS");
    // Owned from here on, so the throws below do not leak the context.
    tls_ = std::shared_ptr<void>(context,
                                 [](void* made) { SSL_CTX_free(static_cast<SSL_CTX*>(made)); });
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1) {
        // OpenSSL queues errors per thread; one left behind could be taken for the failure of a
        // later TLS call on this thread.
        ERR_clear_error();
        throw reader::Failure("--tls-cert: cannot read a PEM certificate from " + certificateFile);
    }
    // The certificate must be loaded first, as the check compares the key with it.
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
    // A host that does not resolve counts as not in use, so Bind reports its own error instead.
    if (getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    bool inUse = false;
    for (addrinfo* at = found; at != nullptr && !inUse; at = at->ai_next) {
        const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) continue;
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // errno is read straight after bind, before close can change it. The probe never listens,
        // so no client can reach it.
        inUse = bind(fd, at->ai_addr, at->ai_addrlen) != 0 && errno == EADDRINUSE;
        close(fd);
    }
    freeaddrinfo(found);
    return inUse;
}

}  // namespace

int ViewerServer::Bind(const ListenAddress& address) {
    // An IPv6 host gets its brackets back for the messages: "::1" and 8080 read as "[::1]:8080".
    const std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    const std::string where = host + ":" + std::to_string(address.port);
    int port = address.port;
    // Cleared so that a failure which sets no errno is not reported with a stale one.
    errno = 0;
    if (address.port == 0) {
        port = http_->bind_to_any_port(address.host);
    } else if (!http_->bind_to_port(address.host, address.port)) {
        port = -1;
    }
    if (port <= 0) {
        // Saved now, because the probe in AddressInUse makes system calls that overwrite errno.
        const int error = errno;
        if (address.port != 0 && AddressInUse(address)) throw reader::Failure(where + " is in use");
        throw reader::Failure("cannot listen on " + where +
                      (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    }
    // The library's backlog is a handful; a burst of clients would wait for
    // the retransmission of their connection requests.
    listen(http_->listening(), SOMAXCONN);
    access_.listenHost = address.host;
    access_.port = port;
    in_addr v4{};
    in6_addr v6{};
    access_.wildcard =
        address.host.empty() ||
        (inet_aton(address.host.c_str(), &v4) != 0 && v4.s_addr == INADDR_ANY) ||
        (inet_pton(AF_INET6, address.host.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6));
    char name[256] = "";
    // One byte short of the zeroed array, so a name cut off at the limit still ends in a null.
    if (gethostname(name, sizeof name - 1) == 0) access_.machineName = name;
    return port;
}

void ViewerServer::Run() {
    watch_ = std::thread([this] { WatchRequests(); });
    http_->listen_after_bind();
    // Tells a Stop still waiting for the loop to start that it has already ended, or failed to
    // start.
    ended_ = true;
}

void ViewerServer::Stop() {
    api_.EndLiveStreams();
    stopping_ = true;
    {
        // The lists hold plain pointers, so the lock is kept for as long as they are used. The
        // wait below comes after its release; it lasts until Run's loop is running or over, so
        // Stop needs a Run.
        const std::lock_guard<std::mutex> lock(mutex_);
        for (RunningRequest* running : running_) running->control.Cancel("the server stops");
        for (Connection* connection : open_) connection->ShutDown();
    }
    // A stop before Run has started its loop would go unseen.
    while (!http_->is_running() && !ended_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    http_->stop();
}

void ViewerServer::WatchRequests() {
    auto idleSince = Clock::now();
    while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = Clock::now();
        bool trim = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (RunningRequest* running : running_) {
                // Deadlines count only while a request is working. An overdue one skips the client
                // test, so its end is not put down to the client leaving.
                const bool overdue = running->control.working() && running->control.CheckDeadline();
                if (!overdue && running->connection->ClientGone()) {
                    running->control.Cancel("the client has left");
                }
            }
            if (!running_.empty()) {
                idleSince = now;
                // Allows one trim per busy spell: if a request was last seen at 10.0 seconds, the
                // first turn after 11.0 trims, and later idle turns do nothing. The trim itself
                // runs after the lock is released, so that requests do not wait for it.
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

}  // namespace logpi::viewer
