#include "host/logcore/viewer/viewer_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/reader/reading.h"
#include "host/logcore/session.h"

namespace logpi::logcore {
namespace {

// Workers: the live streams hold one each; the rest answer the page.
constexpr size_t kWorkers = kMaximumLiveStreams + 16;
// Nothing is uploaded: a request is its line and headers.
constexpr size_t kMaximumBodyBytes = 16 * 1024;
constexpr time_t kTimeoutSeconds = 5;

// Paths name the page's own files or the API, never the file system; one
// that climbs or names a folder is refused before any route sees it.
bool IsPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    if (path.find("//") != std::string::npos) return false;
    // Goes through the segments between slashes and compares each one whole, so "/a/../b" is
    // refused but "/a..b" is not. The last segment may be empty: "/" and "/a/" both pass.
    size_t start = 1;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

bool IsLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return host == "::1" || host == "localhost";
}

}  // namespace

// Splits at the last colon: "[::1]:8080" gives host ::1 and port 8080, while "::1:8080" is refused
// since its host would hold colons without brackets. ":8080" leaves the default host of
// ListenAddress, and port 0 asks the system to choose one.
ListenAddress ParseListenAddress(const std::string& text) {
    const auto bad = [&](const std::string& why) {
        return UsageError("--listen: '" + text + "' " + why);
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
    // The length is checked before the conversion: at most five digits reach std::stoi, so it
    // cannot overflow. "65535" passes, "65536" and "123456" do not.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
        throw bad("has no port from 0 to 65535");
    }
    address.port = std::stoi(port);
    return address;
}

ViewerServer::ViewerServer(ViewerSetup setup)
    : server_(std::make_unique<httplib::Server>()), api_(std::move(setup)) {
    httplib::Server& server = *server_;
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_read_timeout(kTimeoutSeconds);
    // A client that does not take what it is sent loses its connection
    // rather than holding a worker.
    server.set_write_timeout(kTimeoutSeconds);
    server.set_keep_alive_timeout(kTimeoutSeconds);
    // The page asks many small questions; each need not cost a connection.
    server.set_keep_alive_max_count(1000);
    server.set_payload_max_length(kMaximumBodyBytes);
    server.set_pre_routing_handler([](const httplib::Request& request,
                                      httplib::Response& response) {
        const auto refuse = [&](int status, const char* message) {
            response.status = status;
            response.set_content(std::string("{\"error\":\"") + message + "\",\"parameter\":null}",
                                 "application/json");
            return httplib::Server::HandlerResponse::Handled;
        };
        if (request.method != "GET" && request.method != "HEAD") {
            response.set_header("Allow", "GET, HEAD");
            return refuse(405, "the viewer only reads: GET and HEAD");
        }
        if (!IsPlainPath(request.path))
            return refuse(400, "no such path: the viewer serves no files");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Headers that keep the page from being framed or its types guessed.
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    });
    api_.Register(server);
}

ViewerServer::~ViewerServer() = default;

int ViewerServer::Bind(const ListenAddress& address) {
    const std::string where = address.host + ":" + std::to_string(address.port);
    int port = address.port;
    errno = 0;
    if (address.port == 0) {
        port = server_->bind_to_any_port(address.host);
    } else if (!server_->bind_to_port(address.host, address.port)) {
        port = -1;
    }
    if (port <= 0) {
        throw Failure("cannot listen on " + where +
                      (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string()));
    }
    return port;
}

void ViewerServer::Run() {
    server_->listen_after_bind();
    ended_ = true;
}

void ViewerServer::Stop() {
    api_.Stop();
    // A stop before Run has started its loop would go unseen.
    while (!server_->is_running() && !ended_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_->stop();
}

void Serve(ViewerSetup setup, const ListenAddress& address) {
    // Blocked before the workers start, so that this thread alone takes them.
    BlockStopSignals();
    ViewerServer server(std::move(setup));
    const int port = server.Bind(address);
    const std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    if (!IsLoopback(address.host)) {
        std::fprintf(stderr,
                     "logcore: note: %s is reachable from other machines; whoever reaches it "
                     "reads these logs\n",
                     host.c_str());
    }
    std::printf("logcore serve: listening on http://%s:%d/\n", host.c_str(), port);
    std::fflush(stdout);

    std::thread worker([&] { server.Run(); });
    const sigset_t stops = StopSignals();
    int received = 0;
    while (sigwait(&stops, &received) != 0) {
    }
    server.Stop();
    worker.join();
}

}  // namespace logpi::logcore
