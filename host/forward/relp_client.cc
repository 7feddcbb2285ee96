#include "host/forward/relp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace logpi::forward {
namespace {

// The largest frame a collector may answer with; imrelp's answers are a few
// dozen bytes, its open answer a few hundred.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::string OpenSslError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256];
    if (code == 0) return what;
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct ContextDeleter {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Context = std::unique_ptr<SSL_CTX, ContextDeleter>;

Context MakeContext(const TlsSettings& settings, std::string* error) {
    Context context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        *error = OpenSslError("cannot make a TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context.get(), settings.ca.c_str(), nullptr) != 1) {
        *error = OpenSslError(("cannot read the CA certificate " + settings.ca).c_str());
        return nullptr;
    }
    if (SSL_CTX_use_certificate_chain_file(context.get(), settings.cert.c_str()) != 1) {
        *error = OpenSslError(("cannot read the certificate " + settings.cert).c_str());
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(context.get(), settings.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        *error = OpenSslError(("cannot read the key " + settings.key).c_str());
        return nullptr;
    }
    if (SSL_CTX_check_private_key(context.get()) != 1) {
        *error = OpenSslError("the key does not belong to the certificate");
        return nullptr;
    }
    return context;
}

int ConnectSocket(const Endpoint& endpoint, Clock::time_point deadline, std::string* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found);
    if (lookup != 0) {
        *error = "cannot resolve " + endpoint.host + ": " + gai_strerror(lookup);
        return -1;
    }
    int fd = -1;
    *error = "cannot connect to " + endpoint.host + ":" + endpoint.port;
    for (addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
        fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    address->ai_protocol);
        if (fd < 0) continue;
        int result = connect(fd, address->ai_addr, address->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            int ready;
            do {
                ready = poll(&wait, 1, Remaining(deadline));
            } while (ready < 0 && errno == EINTR);
            int failure = ETIMEDOUT;
            socklen_t length = sizeof failure;
            if (ready == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
            result = failure == 0 ? 0 : -1;
            errno = failure;
        }
        if (result != 0) {
            *error += std::string(": ") + std::strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

bool IsAddress(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// A connected stream: plain TCP, or TLS over it.
class Transport {
  public:
    Transport(int fd, Context context, SSL* ssl) : fd_(fd), context_(std::move(context)), ssl_(ssl) {}
    ~Transport() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        close(fd_);
    }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    int fd() const { return fd_; }
    bool HasBuffered() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

    // Writes all of `bytes` before `deadline`.
    bool Write(std::string_view bytes, Clock::time_point deadline, std::string* error) {
        while (!bytes.empty()) {
            ssize_t wrote;
            short wanted = POLLOUT;
            if (ssl_ != nullptr) {
                const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
                wrote = n;
                if (n <= 0) {
                    const int reason = SSL_get_error(ssl_, n);
                    if (reason == SSL_ERROR_WANT_READ) {
                        wanted = POLLIN;
                    } else if (reason != SSL_ERROR_WANT_WRITE) {
                        *error = OpenSslError("the TLS connection broke");
                        return false;
                    }
                }
            } else {
                wrote = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (wrote < 0 && errno != EAGAIN && errno != EINTR) {
                    *error = std::string("the connection broke: ") + std::strerror(errno);
                    return false;
                }
            }
            if (wrote > 0) {
                bytes.remove_prefix(static_cast<size_t>(wrote));
                continue;
            }
            if (!Wait(wanted, Remaining(deadline), -1, nullptr)) {
                *error = "the collector takes no more data";
                return false;
            }
        }
        return true;
    }

    // Reads what is there into `out`; 0 at the end of the stream, -1 on an
    // error, -2 when nothing is there yet.
    ssize_t Read(char* buffer, size_t capacity, std::string* error) {
        if (ssl_ != nullptr) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(capacity));
            if (n > 0) return n;
            const int reason = SSL_get_error(ssl_, n);
            if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return -2;
            if (reason == SSL_ERROR_ZERO_RETURN) return 0;
            *error = OpenSslError("the TLS connection broke");
            return -1;
        }
        const ssize_t n = recv(fd_, buffer, capacity, 0);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EINTR) return -2;
        *error = std::string("the connection broke: ") + std::strerror(errno);
        return -1;
    }

    // Waits for `events` on the socket, or for `wakeFd`; false on a timeout.
    bool Wait(short events, int timeoutMs, int wakeFd, bool* woken) const {
        pollfd waits[2] = {{fd_, events, 0}, {wakeFd, POLLIN, 0}};
        int ready;
        do {
            ready = poll(waits, wakeFd >= 0 ? 2 : 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (woken != nullptr) *woken = wakeFd >= 0 && (waits[1].revents & POLLIN) != 0;
        return ready > 0 && (waits[0].revents != 0 || (woken != nullptr && *woken));
    }

    bool Handshake(Clock::time_point deadline, std::string* error) {
        for (;;) {
            const int result = SSL_connect(ssl_);
            if (result == 1) return true;
            const int reason = SSL_get_error(ssl_, result);
            short wanted;
            if (reason == SSL_ERROR_WANT_READ) {
                wanted = POLLIN;
            } else if (reason == SSL_ERROR_WANT_WRITE) {
                wanted = POLLOUT;
            } else {
                const long verdict = SSL_get_verify_result(ssl_);
                *error = verdict != X509_V_OK
                             ? std::string("the collector's certificate is refused: ") +
                                   X509_verify_cert_error_string(verdict)
                             : OpenSslError("the TLS handshake failed (does the collector permit this "
                                            "device's certificate?)");
                return false;
            }
            if (!Wait(wanted, Remaining(deadline), -1, nullptr)) {
                *error = "the TLS handshake timed out";
                return false;
            }
        }
    }

  private:
    int fd_;
    Context context_;
    SSL* ssl_;
};

bool ParseRelpUrl(const std::string& url, Endpoint* endpoint, std::string* error) {
    const std::string scheme = "relp://";
    *error = "--to " + url + ": not relp://HOST:PORT";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string::npos) return false;
    }
    if (host.empty() || port.empty() || port.size() > 5 ||
        host.find_first_of("/?#@ ") != std::string::npos ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const long number = std::stol(port);
    if (number < 1 || number > 65535) return false;
    endpoint->host = host;
    endpoint->port = port;
    return true;
}

bool CheckTlsSettings(const TlsSettings& settings, std::string* error) {
    return MakeContext(settings, error) != nullptr;
}

RelpClient::RelpClient() = default;
RelpClient::~RelpClient() = default;

uint32_t RelpClient::NextTxnr() {
    txnr_ = txnr_ >= kMaxRelpTxnr ? 1 : txnr_ + 1;
    return txnr_;
}

namespace {

// A TLS session on `fd` that checks the collector's certificate names the
// peer; null with `error`.
SSL* NewTlsSession(const Endpoint& endpoint, SSL_CTX* context, int fd, std::string* error) {
    SSL* ssl = SSL_new(context);
    const std::string& peer =
        endpoint.tlsSettings.peer.empty() ? endpoint.host : endpoint.tlsSettings.peer;
    X509_VERIFY_PARAM* check = ssl != nullptr ? SSL_get0_param(ssl) : nullptr;
    const int named = check == nullptr          ? 0
                      : IsAddress(peer) ? X509_VERIFY_PARAM_set1_ip_asc(check, peer.c_str())
                                        : X509_VERIFY_PARAM_set1_host(check, peer.c_str(), 0);
    if (ssl == nullptr || named != 1 || SSL_set_fd(ssl, fd) != 1) {
        *error = OpenSslError("cannot set up TLS");
        if (ssl != nullptr) SSL_free(ssl);
        return nullptr;
    }
    if (!IsAddress(peer)) SSL_set_tlsext_host_name(ssl, peer.c_str());
    return ssl;
}

}  // namespace

bool RelpClient::Connect(const Endpoint& endpoint, int timeoutMs, std::string* error) {
    Drop();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Context context;
    if (endpoint.tls) {
        context = MakeContext(endpoint.tlsSettings, error);
        if (!context) return false;
    }
    const int fd = ConnectSocket(endpoint, deadline, error);
    if (fd < 0) return false;
    SSL* ssl = nullptr;
    if (endpoint.tls) {
        ssl = NewTlsSession(endpoint, context.get(), fd, error);
        if (ssl == nullptr) {
            close(fd);
            return false;
        }
    }
    transport_ = std::make_unique<Transport>(fd, std::move(context), ssl);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    if (endpoint.tls && !transport_->Handshake(deadline, error)) {
        Drop();
        return false;
    }
    txnr_ = 0;
    input_.clear();
    pending_.clear();
    acked_.clear();
    prefix_ = 0;
    bool transportFailed = false;
    if (!OpenSession(deadline, &transportFailed, error)) {
        // With TLS 1.3 the collector judges this device's certificate after
        // the handshake; its refusal arrives as the end of the session.
        if (endpoint.tls && transportFailed) {
            *error = "the collector ended the TLS session; does it permit this device's "
                     "certificate? (" + *error + ")";
        }
        Drop();
        return false;
    }
    return true;
}

bool RelpClient::OpenSession(Clock::time_point deadline, bool* transportFailed,
                             std::string* error) {
    uint32_t openTxnr = 0;
    if (!SendFrame("open", "relp_version=0\nrelp_software=logcore\ncommands=syslog", &openTxnr,
                   error) ||
        !transport_->Write(output_, deadline, error)) {
        *transportFailed = true;
        return false;
    }
    output_.clear();
    for (;;) {
        uint32_t txnr;
        std::string command, data;
        const FrameParse parsed = NextFrame(&txnr, &command, &data);
        if (parsed.status == FrameStatus::kMalformed) {
            *error = std::string("the collector's answer to open is no RELP frame: ") +
                     parsed.problem;
            return false;
        }
        if (parsed.status == FrameStatus::kFrame) {
            if (command == "rsp" && txnr == openTxnr && data.compare(0, 3, "200") == 0 &&
                data.find("syslog") != std::string::npos) {
                return true;
            }
            *error = "the collector refused the session: " + data.substr(0, data.find('\n'));
            return false;
        }
        bool woken = false;
        if (!ReadSome(Remaining(deadline), -1, &woken, error)) {
            if (error->empty()) {
                *error = "the collector did not answer the open in time";
            } else {
                *transportFailed = true;
            }
            return false;
        }
    }
}

bool RelpClient::SendFrame(std::string_view command, std::string_view data, uint32_t* txnr,
                           std::string* error) {
    if (transport_ == nullptr) {
        *error = "not connected";
        return false;
    }
    *txnr = NextTxnr();
    AppendRelpFrame(*txnr, command, data, &output_);
    return true;
}

bool RelpClient::SendBatch(const std::vector<std::string>& messages, std::string* error) {
    pending_.clear();
    acked_.assign(messages.size(), false);
    prefix_ = 0;
    output_.clear();
    for (const std::string& message : messages) {
        uint32_t txnr;
        if (!SendFrame("syslog", message, &txnr, error)) return false;
        pending_.push_back(txnr);
    }
    const bool sent =
        transport_->Write(output_, Clock::now() + std::chrono::seconds(30), error);
    output_.clear();
    if (!sent) Drop();
    return sent;
}

FrameParse RelpClient::NextFrame(uint32_t* txnr, std::string* command, std::string* data) {
    RelpFrame frame;
    const FrameParse parse = ParseRelpFrame(input_, kMaxAnswerBytes, &frame);
    if (parse.status != FrameStatus::kFrame) return parse;
    *txnr = frame.txnr;
    command->assign(frame.command);
    data->assign(frame.data);
    input_.erase(0, parse.size);
    return parse;
}

bool RelpClient::ReadSome(int timeoutMs, int wakeFd, bool* woken, std::string* error) {
    error->clear();
    *woken = false;
    if (!transport_->HasBuffered() && !transport_->Wait(POLLIN, timeoutMs, wakeFd, woken)) {
        return false;
    }
    if (*woken && !transport_->HasBuffered()) {
        pollfd check{transport_->fd(), POLLIN, 0};
        if (poll(&check, 1, 0) <= 0) return true;
    }
    char buffer[16384];
    const ssize_t got = transport_->Read(buffer, sizeof buffer, error);
    // The collector's answers are small and many; a delayed acknowledgement of
    // ours would hold each burst back by its Nagle wait. The flag does not stay set.
    const int one = 1;
    setsockopt(transport_->fd(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    if (got == 0) {
        *error = "the collector closed the connection";
        return false;
    }
    if (got == -1) return false;
    if (got > 0) input_.append(buffer, static_cast<size_t>(got));
    return true;
}

bool RelpClient::AwaitAnswers(int timeoutMs, int wakeFd, std::string* error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint32_t txnr;
        std::string command, data;
        FrameParse parsed;
        while ((parsed = NextFrame(&txnr, &command, &data)).status == FrameStatus::kFrame) {
            if (command == "serverclose") {
                *error = "the collector closed the session";
                Drop();
                return false;
            }
            if (command != "rsp") continue;
            const auto at = std::find(pending_.begin(), pending_.end(), txnr);
            if (at == pending_.end()) continue;
            if (data.compare(0, 3, "200") != 0) {
                *error = "the collector refused a message: " + data.substr(0, data.find('\n'));
                Drop();
                return false;
            }
            acked_[static_cast<size_t>(at - pending_.begin())] = true;
            while (prefix_ < acked_.size() && acked_[prefix_]) ++prefix_;
        }
        if (parsed.status == FrameStatus::kMalformed) {
            *error = std::string("the collector's answer is no RELP frame: ") + parsed.problem;
            Drop();
            return false;
        }
        if (prefix_ == pending_.size()) return true;
        // Woken only once the answers still due can be there, not for each
        // one: the shortest answer, "1 rsp 3 200\n", has 12 bytes.
        const size_t due = static_cast<size_t>(std::count(acked_.begin(), acked_.end(), false));
        const size_t coming = due * 3 > input_.size() ? due * 3 - input_.size() : 1;
        const int lowWater = static_cast<int>(std::clamp<size_t>(coming, 1, 16384));
        setsockopt(transport_->fd(), SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
        const int quick = 1;
        setsockopt(transport_->fd(), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
        const int left = Remaining(deadline);
        if (left == 0) {
            *error = "the collector did not acknowledge in time";
            return false;
        }
        bool woken = false;
        if (!ReadSome(left, wakeFd, &woken, error)) {
            if (!error->empty()) {
                Drop();
                return false;
            }
            continue;
        }
        if (woken) {
            error->clear();
            return false;
        }
    }
}

void RelpClient::Close(int timeoutMs) {
    if (transport_ == nullptr) return;
    std::string error;
    uint32_t txnr;
    pending_.clear();
    acked_.clear();
    prefix_ = 0;
    if (SendFrame("close", "", &txnr, &error) &&
        transport_->Write(output_, Clock::now() + std::chrono::milliseconds(timeoutMs), &error)) {
        pending_.push_back(txnr);
        acked_.push_back(false);
        AwaitAnswers(timeoutMs, -1, &error);
    }
    output_.clear();
    Drop();
}

void RelpClient::Drop() {
    transport_.reset();
    input_.clear();
    output_.clear();
}

}  // namespace logpi::forward
