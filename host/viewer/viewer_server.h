// logcore serve: the viewer's HTTP server on one address, until SIGINT or
// SIGTERM. Each connection has a thread of its own, so that clients that
// stall hold up nobody; what one client address may open is capped.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/viewer/access_policy.h"
#include "host/viewer/request_head.h"
#include "host/viewer/token_failures.h"
#include "host/viewer/viewer_api.h"

namespace logpi::viewer {

class Connection;
class TlsConnection;
struct RunningRequest;

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 8080;  // 0: one the system picks
};

// "HOST:PORT", "[IPv6]:PORT" or ":PORT"; throws a UsageError naming --listen.
ListenAddress ParseListenAddress(const std::string& text);

struct ServerLimits {
    HeadLimits head;
    int headSeconds = 10;      // from the first byte of a request to the end of its head
    int keepAliveSeconds = 5;  // between requests on one connection
    int writeSeconds = 5;      // for a client to take what it is sent
    int workMilliseconds = 30000;  // of reading for one answer; a 503 after it
    size_t connectionsPerAddress = 256;
    size_t handshakesPerAddress = 16;  // TLS handshakes in progress
    size_t connections = 512;
};

class ViewerServer {
  public:
    // `token`: required of every request when not empty.
    explicit ViewerServer(ViewerSetup setup, ServerLimits limits = {}, std::string token = {});
    ~ViewerServer();
    ViewerServer(const ViewerServer&) = delete;
    ViewerServer& operator=(const ViewerServer&) = delete;

    // Answers over TLS with this certificate chain and key (PEM files);
    // throws a Failure naming what cannot be read. Before Bind.
    void UseTls(const std::string& certificateFile, const std::string& keyFile);

    // Binds the address; returns the port. Throws a Failure when it cannot,
    // saying when another process has it.
    int Bind(const ListenAddress& address);
    // Answers requests until Stop, from any thread.
    void Run();
    // Ends the work of every request, every connection and Run.
    void Stop();

    // The bytes answered to `received` as if they came on one connection
    // that then ends; for fuzzing the whole path of a request.
    std::string AnswerBytes(const std::string& received);

  private:
    class HttpLibraryServer;

    // The connection loop, on the thread of each connection.
    void ServeSocket(int fd);
    // Admitted, its requests, and out.
    void ServeConnection(Connection& connection);
    void ServeRequests(Connection& connection);
    // Counts the connection in; false, after a 503 when there are too many
    // and it can `answer`, when it is to end at once.
    bool Admit(Connection& connection, const std::string& peer, bool answer);
    void Leave(Connection& connection);
    // The TLS handshake within the head's deadline, among the few an
    // address may have in progress at once.
    bool Handshake(TlsConnection& connection);
    // From the start of `received` on; incomplete when the head did not
    // arrive in time, the connection closed (`closed`) or the server stops.
    RequestHead ReceiveHead(Connection& connection, bool first, std::string* received,
                            bool* closed);
    // Answers a judged request; false when the connection is to end.
    bool AnswerRequest(Connection& connection, const RequestHead& head);

    // Ends the work of requests past their deadline or whose client has
    // left, and gives memory back once a burst is over; until Stop.
    void WatchRequests();

    ServerLimits limits_;
    AccessSetup access_;
    TokenFailures tokenFailures_;
    ViewerApi api_;
    std::unique_ptr<HttpLibraryServer> http_;
    std::shared_ptr<void> tls_;  // the TLS context, when there is one
    std::atomic<bool> ended_{false};
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;
    std::map<std::string, size_t> perAddress_;
    std::map<std::string, size_t> handshakes_;
    size_t connections_ = 0;
    std::set<Connection*> open_;
    std::set<RunningRequest*> running_;
    bool busySinceTrim_ = false;
    std::thread watch_;
};

// Serves until SIGINT or SIGTERM, after naming the address on standard output.
struct ServeOptions {
    // The token: required on any address when named; empty: a fresh one
    // beyond loopback, none on it.
    std::string tokenFile;
    std::string tlsCertificate, tlsKey;  // PEM files; both or neither
};
void Serve(ViewerSetup setup, const ListenAddress& address, const ServeOptions& options = {});

}  // namespace logpi::viewer
