/*
 * Carries syslog messages to a collector in RELP frames, over a non-blocking socket with or
 * without TLS. Connect must succeed first; Queue then only appends frames to a buffer, Exchange
 * sends them and marks the ones answered, and TakeAcknowledged hands over how many at the front
 * are done. The messages in flight are kept in the order of their txnrs, and that list outlives a
 * lost connection, so answers taken in before the loss still count until the next Connect clears
 * it.
 */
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

// How long answers gather before they are read, at most; the window in
// flight keeps the collector busy meanwhile.
constexpr int64_t kGatherMicroseconds = 1000;

// The largest frame a collector may answer with; imrelp's answers are a few
// dozen bytes, its open answer a few hundred.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Rounds down and stops at zero, because a negative timeout would make poll wait without end. With
// 0.9 ms left the result is 0, and poll only looks.
int Remaining(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Reports the oldest error in OpenSSL's queue and empties the rest, so that a later failure is not
// explained by a leftover. With nothing queued the text is `what` alone.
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

// Reads the certificate files anew at each call, so a TLS connect sees their present content. When
// a step fails, `error` says which, and the unique_ptr frees the context made so far.
Context MakeContext(const TlsSettings& settings, std::string* error) {
    Context context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        *error = OpenSslError("cannot make a TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // For a client this makes the handshake fail when the collector's certificate does not verify.
    // Without a callback OpenSSL's own verdict stands, and HandshakeFailure reads it back.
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

// Tries the resolved addresses in turn until one connects, all against the same deadline. Returns
// a descriptor the caller must close, or -1; only then is `error` meaningful, as the text is begun
// before the first attempt and grows with each failed connect.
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
        // A non-blocking connect usually finishes later. Becoming writable says only that it has
        // ended, so the outcome is asked of SO_ERROR.
        if (result != 0 && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            int ready;
            do {
                ready = poll(&wait, 1, Remaining(deadline));
            } while (ready < 0 && errno == EINTR);
            // Stands for the case that poll saw nothing in time; otherwise getsockopt overwrites
            // it, with 0 on success. Copied to errno below, it lets one message serve both
            // immediate and late failures.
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
        // Frames are small, and without this the kernel may hold one back until earlier data is
        // acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

// The buffer has the size of an IPv6 address, which also holds the shorter IPv4 form. The answer
// decides how the peer's certificate is matched and whether a server name is sent.
bool IsAddress(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// A connected stream: plain TCP, or TLS over it, never blocking.
class Transport {
  public:
    // Takes ownership of all three arguments. A null `ssl` means plain TCP, and the reads and
    // writes below branch on it; Handshake needs it set.
    Transport(int fd, Context context, SSL* ssl) : fd_(fd), context_(std::move(context)), ssl_(ssl) {
        // Writes go out as the socket takes them, from a buffer that grows.
        if (ssl_ != nullptr) {
            // Between two tries the output buffer may be reallocated or its sent part erased.
            // Without the moving-buffer mode OpenSSL rejects a retry from another address.
            SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        }
    }
    ~Transport() {
        // The session goes before the descriptor it was set on; the context, being a member, is
        // freed after this body.
        if (ssl_ != nullptr) SSL_free(ssl_);
        close(fd_);
    }
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    int fd() const { return fd_; }
    // Bytes that TLS has already taken off the socket are invisible to poll. Callers ask here
    // before they wait, or they could sleep on an answer that has arrived.
    bool HasBuffered() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }
    // The events to wait for before the last read or write that could not go on can.
    short blocked() const { return blocked_; }

    // Writes what the socket takes of `bytes` now: how much, or -1 with
    // `error` when the connection broke.
    ssize_t WriteSome(std::string_view bytes, std::string* error) {
        blocked_ = 0;
        if (ssl_ != nullptr) {
            // A write that could not go on is retried with as many bytes or more.
            const int n = SSL_write(ssl_, bytes.data(),
                                    static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
            if (n > 0) return n;
            // TLS may have to read before it can write, and the other way round, so the reason
            // decides which event to wait for, not the call that was made.
            const int reason = SSL_get_error(ssl_, n);
            if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
                blocked_ = reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                return 0;
            }
            *error = OpenSslError("the TLS connection broke");
            return -1;
        }
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the process; with it the failure comes back as EPIPE.
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EINTR) {
            blocked_ = POLLOUT;
            return 0;
        }
        *error = std::string("the connection broke: ") + std::strerror(errno);
        return -1;
    }

    // Writes all of `bytes` before `deadline`.
    bool Write(std::string_view bytes, Clock::time_point deadline, std::string* error) {
        while (!bytes.empty()) {
            const ssize_t wrote = WriteSome(bytes, error);
            if (wrote < 0) return false;
            bytes.remove_prefix(static_cast<size_t>(wrote));
            // Waits only when the socket took nothing. An error event also ends the wait, and the
            // next WriteSome then reports what broke.
            if (wrote == 0 && Wait(blocked_, Remaining(deadline), {}, nullptr) == 0) {
                *error = "the collector takes no more data";
                return false;
            }
        }
        return true;
    }

    // Reads what is there into `buffer`; 0 at the end of the stream, -1 on an
    // error, -2 when nothing is there yet.
    ssize_t Read(char* buffer, size_t capacity, std::string* error) {
        blocked_ = 0;
        if (ssl_ != nullptr) {
            const int n = SSL_read(ssl_, buffer, static_cast<int>(capacity));
            if (n > 0) return n;
            const int reason = SSL_get_error(ssl_, n);
            if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
                blocked_ = reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                return -2;
            }
            // The peer ended the TLS session in order, which counts as the end of the stream just
            // as a recv of 0 does.
            if (reason == SSL_ERROR_ZERO_RETURN) return 0;
            *error = OpenSslError("the TLS connection broke");
            return -1;
        }
        const ssize_t n = recv(fd_, buffer, capacity, 0);
        if (n >= 0) return n;
        if (errno == EAGAIN || errno == EINTR) {
            blocked_ = POLLIN;
            return -2;
        }
        *error = std::string("the connection broke: ") + std::strerror(errno);
        return -1;
    }

    // Waits up to `timeoutMs` for `events` on the socket, or for one of
    // `wakeFds` to be readable (then `woken`); the socket's events, 0 when
    // none came.
    short Wait(short events, int timeoutMs, std::initializer_list<int> wakeFds, bool* woken) const {
        // Room for the socket and up to three wake descriptors. Negative ones are skipped, so a
        // caller can pass -1 for a source it does not have.
        pollfd waits[4] = {{fd_, events, 0}};
        nfds_t count = 1;
        for (const int fd : wakeFds) {
            if (fd >= 0 && count < 4) waits[count++] = {fd, POLLIN, 0};
        }
        int ready;
        do {
            ready = poll(waits, count, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (woken != nullptr) {
            *woken = false;
            for (nfds_t i = 1; i < count && ready > 0; ++i) *woken |= waits[i].revents != 0;
        }
        return ready > 0 ? waits[0].revents : 0;
    }

    ConnectResult Handshake(Clock::time_point deadline, std::string* error) {
        for (;;) {
            // SSL_get_error also consults the thread's error queue, so an old entry there could
            // make a mere wish to read look like a failure.
            ERR_clear_error();
            const int result = SSL_connect(ssl_);
            if (result == 1) return ConnectResult::kOpen;
            const int reason = SSL_get_error(ssl_, result);
            short wanted;
            if (reason == SSL_ERROR_WANT_READ) {
                wanted = POLLIN;
            } else if (reason == SSL_ERROR_WANT_WRITE) {
                wanted = POLLOUT;
            } else {
                return HandshakeFailure(reason, error);
            }
            if (Wait(wanted, Remaining(deadline), {}, nullptr) == 0) {
                *error = "the TLS handshake timed out";
                return ConnectResult::kFailed;
            }
        }
    }

  private:
    // Only a verdict on a certificate is a refusal; a connection that broke
    // or a peer that speaks no TLS may be mended.
    ConnectResult HandshakeFailure(int reason, std::string* error) {
        // This is also X509_V_OK when no certificate was presented, so a connection that broke
        // early passes on to the checks below.
        const long verdict = SSL_get_verify_result(ssl_);
        if (verdict != X509_V_OK) {
            *error = std::string("the collector's certificate is refused: ") +
                     X509_verify_cert_error_string(verdict);
            return ConnectResult::kRefused;
        }
        // Peeking leaves the error in the queue, where OpenSslError still has to find it for the
        // message.
        if (reason == SSL_ERROR_SSL && IsCertificateAlert(ERR_GET_REASON(ERR_peek_error()))) {
            *error = OpenSslError(
                "the TLS handshake failed (does the collector permit this device's certificate?)");
            return ConnectResult::kRefused;
        }
        *error = reason == SSL_ERROR_SSL ? OpenSslError("the TLS handshake failed")
                                         : std::string("the connection broke during the TLS "
                                                       "handshake");
        if (reason == SSL_ERROR_SYSCALL && errno != 0) *error += std::string(": ") + std::strerror(errno);
        ERR_clear_error();
        return ConnectResult::kFailed;
    }

    // The alerts a peer sends when it refuses the certificate it was shown,
    // or the lack of one.
    static bool IsCertificateAlert(int reason) {
        // The forwarder exits on kRefused and retries on kFailed, so adding an alert here turns a
        // retry into an exit.
        switch (reason) {
            case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
            case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
            case SSL_R_SSLV3_ALERT_UNSUPPORTED_CERTIFICATE:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_REVOKED:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_EXPIRED:
            case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
            case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
            case SSL_R_TLSV1_ALERT_ACCESS_DENIED:
            case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
                return true;
            default:
                return false;
        }
    }

    int fd_;
    Context context_;
    SSL* ssl_;
    short blocked_ = 0;
};

bool ParseRelpUrl(const std::string& url, Endpoint* endpoint, std::string* error) {
    const std::string scheme = "relp://";
    *error = "--to " + url + ": not relp://HOST:PORT";
    if (url.compare(0, scheme.size(), scheme) != 0) return false;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host, port;
    if (!rest.empty() && rest[0] == '[') {
        // For [A::B]:514 the bracket closes at 5: the host is the 4 characters from 1, and the
        // port starts at 7, past the colon that must follow.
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
        // Without brackets a second colon leaves open where the host ends, so such a host is
        // rejected.
        if (host.find(':') != std::string::npos) return false;
    }
    if (host.empty() || port.empty() || port.size() > 5 ||
        host.find_first_of("/?#@ ") != std::string::npos ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // Only one to five digits get this far, so stol can neither throw nor overflow; 0 and 99999
    // fail the range check. The endpoint is written after the last check and stays untouched on
    // failure.
    const long number = std::stol(port);
    if (number < 1 || number > 65535) return false;
    endpoint->host = host;
    endpoint->port = port;
    return true;
}

// Makes a context just to see whether the files load and fit together, then drops it; nothing is
// sent.
bool CheckTlsSettings(const TlsSettings& settings, std::string* error) {
    return MakeContext(settings, error) != nullptr;
}

RelpClient::RelpClient(int answerMilliseconds) : answerMilliseconds_(answerMilliseconds) {}
RelpClient::~RelpClient() = default;

uint32_t RelpClient::NextTxnr() {
    // Wraps from the largest number to 1. Zero is never handed out: closeTxnr_ uses it to say that
    // no close is awaited.
    txnr_ = txnr_ >= kMaxRelpTxnr ? 1 : txnr_ + 1;
    return txnr_;
}

namespace {

// A TLS session on `fd` that checks the collector's certificate names the
// peer; null with `error`.
SSL* NewTlsSession(const Endpoint& endpoint, SSL_CTX* context, int fd, std::string* error) {
    SSL* ssl = SSL_new(context);
    // A configured peer name takes the place of the host, for a collector whose certificate names
    // something other than what is dialled.
    const std::string& peer =
        endpoint.tlsSettings.peer.empty() ? endpoint.host : endpoint.tlsSettings.peer;
    X509_VERIFY_PARAM* check = ssl != nullptr ? SSL_get0_param(ssl) : nullptr;
    const int named = check == nullptr          ? 0
                      : IsAddress(peer) ? X509_VERIFY_PARAM_set1_ip_asc(check, peer.c_str())
                                        : X509_VERIFY_PARAM_set1_host(check, peer.c_str(), 0);
    // A missing session shows up here as `named` 0. On failure the descriptor stays open, since
    // SSL_free does not close one given by SSL_set_fd; Connect closes it.
    if (ssl == nullptr || named != 1 || SSL_set_fd(ssl, fd) != 1) {
        *error = OpenSslError("cannot set up TLS");
        if (ssl != nullptr) SSL_free(ssl);
        return nullptr;
    }
    // The server name extension carries host names only, not literal addresses.
    if (!IsAddress(peer)) SSL_set_tlsext_host_name(ssl, peer.c_str());
    return ssl;
}

}  // namespace

// Resolves, connects, shakes hands and opens the RELP session in that order, and leaves no
// transport behind on failure. Messages of an earlier session are forgotten here, so the caller
// must queue again what was not acknowledged.
ConnectResult RelpClient::Connect(const Endpoint& endpoint, int timeoutMs, std::string* error) {
    Drop();
    inFlight_.clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Context context;
    if (endpoint.tls) {
        context = MakeContext(endpoint.tlsSettings, error);
        // Bad certificate files are a matter of settings, which waiting does not mend, hence a
        // refusal rather than a failure to be retried.
        if (!context) return ConnectResult::kRefused;
    }
    const int fd = ConnectSocket(endpoint, deadline, error);
    if (fd < 0) return ConnectResult::kFailed;
    SSL* ssl = nullptr;
    if (endpoint.tls) {
        ssl = NewTlsSession(endpoint, context.get(), fd, error);
        if (ssl == nullptr) {
            // Nothing owns the descriptor until the Transport below is made; from then on Drop is
            // enough.
            close(fd);
            return ConnectResult::kRefused;
        }
    }
    transport_ = std::make_unique<Transport>(fd, std::move(context), ssl);
    if (endpoint.tls) {
        const ConnectResult shaken = transport_->Handshake(deadline, error);
        if (shaken != ConnectResult::kOpen) {
            Drop();
            return shaken;
        }
    }
    // Each session numbers its frames afresh, so the open below gets txnr 1 and the first message
    // 2.
    txnr_ = 0;
    bool transportFailed = false;
    if (!OpenSession(deadline, &transportFailed, error)) {
        Drop();
        // With TLS 1.3 the collector judges this device's certificate after
        // the handshake; its refusal arrives as the end of the session.
        if (endpoint.tls && transportFailed) {
            *error = "the collector ended the TLS session; does it permit this device's "
                     "certificate? (" + *error + ")";
            return ConnectResult::kRefused;
        }
        return ConnectResult::kFailed;
    }
    return ConnectResult::kOpen;
}

// Sends the open and judges the first whole frame that comes back. `transportFailed` is set only
// when a write or read failed, not for a timeout or a negative answer, because Connect takes a
// broken TLS session at this point for a refused certificate.
bool RelpClient::OpenSession(Clock::time_point deadline, bool* transportFailed,
                             std::string* error) {
    const uint32_t openTxnr =
        AppendFrame("open", "relp_version=0\nrelp_software=logcore\ncommands=syslog");
    // Writes the buffer from its start without regard to written_, which holds because Connect has
    // emptied both. The buffer must be cleared afterwards, or the first Flush would send the open
    // again.
    if (!transport_->Write(output_, deadline, error)) {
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
            // The collector must answer this very open with 200 and name syslog among what it
            // offers; any other frame ends the attempt.
            if (command == "rsp" && txnr == openTxnr && data.compare(0, 3, "200") == 0 &&
                data.find("syslog") != std::string::npos) {
                return true;
            }
            *error = "the collector refused the session: " + data.substr(0, data.find('\n'));
            return false;
        }
        if (!transport_->HasBuffered() &&
            transport_->Wait(POLLIN, Remaining(deadline), {}, nullptr) == 0) {
            *error = "the collector did not answer the open in time";
            return false;
        }
        if (!ReadAvailable(error)) {
            *transportFailed = true;
            return false;
        }
    }
}

uint32_t RelpClient::AppendFrame(std::string_view command, std::string_view data) {
    // The frame is only buffered; it leaves with the next Flush or, for the open, with Write.
    const uint32_t txnr = NextTxnr();
    AppendRelpFrame(txnr, command, data, &output_);
    return txnr;
}

void RelpClient::Queue(std::string_view message) {
    // The answer timer starts over when nothing was in flight, so an idle minute is not held
    // against the collector as silence.
    if (inFlight_.empty()) answeredAt_ = Clock::now();
    inFlight_.push_back({AppendFrame("syslog", message), false});
}

// Sends as much as the socket takes and returns true even when some is left; false means the
// connection broke.
bool RelpClient::Flush(std::string* error) {
    while (written_ < output_.size()) {
        const ssize_t wrote =
            transport_->WriteSome(std::string_view(output_).substr(written_), error);
        if (wrote < 0) return false;
        if (wrote == 0) break;
        written_ += static_cast<size_t>(wrote);
    }
    // What is sent goes, so that a connection that never catches up holds no
    // more than what it has still to send; the bytes a TLS write is retried
    // with stay the same, only their place moves.
    if (written_ == output_.size()) {
        output_.clear();
        written_ = 0;
    } else if (written_ >= output_.size() / 2) {
        // Moving the rest down only once half is sent keeps the copying no larger than the
        // sending: of 1000 bytes, 400 sent stay in place, while at 600 the last 400 move to the
        // front.
        output_.erase(0, written_);
        written_ = 0;
    }
    return true;
}

FrameParse RelpClient::NextFrame(uint32_t* txnr, std::string* command, std::string* data) {
    RelpFrame frame;
    const FrameParse parse =
        ParseRelpFrame(std::string_view(input_).substr(taken_), kMaxAnswerBytes, &frame);
    // An incomplete frame leaves taken_ and the outputs alone, so its bytes are parsed again once
    // more have arrived.
    if (parse.status != FrameStatus::kFrame) return parse;
    *txnr = frame.txnr;
    command->assign(frame.command);
    data->assign(frame.data);
    taken_ += parse.size;
    return parse;
}

bool RelpClient::ReadAvailable(std::string* error) {
    // The answers taken go at once, not one by one: a read brings hundreds.
    input_.erase(0, taken_);
    taken_ = 0;
    char buffer[16384];
    for (;;) {
        const ssize_t got = transport_->Read(buffer, sizeof buffer, error);
        if (got == 0) {
            *error = "the collector closed the connection";
            return false;
        }
        if (got == -1) return false;
        if (got == -2) break;
        input_.append(buffer, static_cast<size_t>(got));
        // Whatever more came is read by the next wake, unless TLS holds it already.
        if (static_cast<size_t>(got) < sizeof buffer && !transport_->HasBuffered()) break;
    }
    // The collector's answers are small and many, and it may hold the next
    // ones back until this side acknowledges the last: a delayed
    // acknowledgement here would stall them. The flag does not stay set.
    const int one = 1;
    setsockopt(transport_->fd(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    return true;
}

// Takes in the whole frames received so far and leaves an incomplete tail for the next read. False
// means that the session cannot go on: closed by the collector, a message refused, or bytes that
// are no frame.
bool RelpClient::TakeAnswers(std::string* error) {
    uint32_t txnr;
    std::string command, data;
    FrameParse parsed;
    while ((parsed = NextFrame(&txnr, &command, &data)).status == FrameStatus::kFrame) {
        if (command == "serverclose") {
            *error = "the collector closed the session";
            return false;
        }
        if (command != "rsp") continue;
        // The close is not listed in flight, so its answer must be recognised before the lookup
        // below, which would ignore it.
        if (closeTxnr_ != 0 && txnr == closeTxnr_) {
            closeAnswered_ = true;
            continue;
        }
        if (inFlight_.empty()) continue;
        // The txnrs in flight follow each other: the answer's place is its distance from the first.
        const uint32_t first = inFlight_.front().txnr;
        // Across the wrap, with max for kMaxRelpTxnr: if the first in flight is max - 1, an answer
        // to 2 gives 2 + max - (max - 1) = 3, its place after max - 1, max and 1.
        const uint32_t distance = txnr >= first ? txnr - first : txnr + kMaxRelpTxnr - first;
        // Answers to messages already taken, or to none that was sent, are passed over.
        if (distance >= inFlight_.size() || inFlight_[distance].txnr != txnr) continue;
        if (data.compare(0, 3, "200") != 0) {
            *error = "the collector refused a message: " + data.substr(0, data.find('\n'));
            return false;
        }
        // Answers may come out of order; each is only marked here, and TakeAcknowledged keeps the
        // order.
        inFlight_[distance].acknowledged = true;
        answeredAt_ = Clock::now();
    }
    if (parsed.status == FrameStatus::kMalformed) {
        *error = std::string("the collector's answer is no RELP frame: ") + parsed.problem;
        return false;
    }
    return true;
}

// One round: send, let answers gather, wait up to `waitMs`, read and mark answers, then check the
// answer timer. False means the connection has been dropped; the caller should still call
// TakeAcknowledged, as Forwarder does, for answers marked before that.
bool RelpClient::Exchange(int waitMs, std::initializer_list<int> wakeFds, bool* woken,
                          std::string* error) {
    *woken = false;
    error->clear();
    if (transport_ == nullptr) {
        *error = "not connected";
        return false;
    }
    bool ok = Flush(error);
    // Answers are gathered for a moment after each read rather than taken
    // one segment at a time: every wake costs more than the answers it brings.
    const auto gathered = lastRead_ + std::chrono::microseconds(kGatherMicroseconds);
    if (ok && written_ == output_.size() && !transport_->HasBuffered() && waitMs > 0 &&
        Clock::now() < gathered) {
        // Rounded up to whole milliseconds: 300 microseconds left become 1299 and so 1 ms, where
        // rounding down would give 0 and no pause at all.
        const int pause = static_cast<int>(std::min<int64_t>(
            waitMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                        gathered - Clock::now() + std::chrono::microseconds(999))
                        .count()));
        // Only the wake descriptors are watched, since an answer on the socket would end the pause
        // it is meant to gather in.
        pollfd waits[3];
        nfds_t count = 0;
        for (const int fd : wakeFds) {
            if (fd >= 0 && count < 3) waits[count++] = {fd, POLLIN, 0};
        }
        int ready;
        do {
            ready = poll(waits, count, pause);
        } while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            *woken = true;
            return true;
        }
        // The pause comes out of the caller's time, so the wait below does not add to it.
        waitMs -= pause;
    }
    if (ok) {
        // With bytes already held by TLS there is no wait, and the read goes ahead as if the
        // socket had announced them.
        short ready = POLLIN;
        if (!transport_->HasBuffered()) {
            // Besides answers, waits for whatever the last TLS call lacked, and for room to write
            // while output is left.
            short events = POLLIN | transport_->blocked();
            if (written_ < output_.size()) events |= POLLOUT;
            ready = transport_->Wait(events, waitMs, wakeFds, woken);
        }
        // A hang-up or an error also leads to a read, because that is where its cause is found and
        // reported.
        if (ready & (POLLIN | POLLHUP | POLLERR)) {
            lastRead_ = Clock::now();
            ok = ReadAvailable(error) && TakeAnswers(error);
        }
        if (ok && (ready & POLLOUT)) ok = Flush(error);
    }
    // Any acknowledgement renews the timer, so this fires only when none has come for the whole
    // span while the oldest message is still unanswered.
    if (ok && !inFlight_.empty() && !inFlight_.front().acknowledged &&
        Clock::now() - answeredAt_ > std::chrono::milliseconds(answerMilliseconds_)) {
        *error = "the collector did not acknowledge in time";
        ok = false;
    }
    if (!ok) Drop();
    return ok;
}

// Counts only the unbroken run at the front, because the caller moves its cursor in order: with
// answers to the first, second and fourth it returns 2, and the fourth waits for the third.
size_t RelpClient::TakeAcknowledged() {
    size_t count = 0;
    while (!inFlight_.empty() && inFlight_.front().acknowledged) {
        inFlight_.pop_front();
        ++count;
    }
    return count;
}

// Says goodbye and waits until that is answered, the time is up or the connection fails; the
// outcome is not reported. Without a connection it does nothing.
void RelpClient::Close(int timeoutMs) {
    if (transport_ == nullptr) return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    closeTxnr_ = AppendFrame("close", "");
    closeAnswered_ = false;
    std::string error;
    bool woken = false;
    while (!closeAnswered_ && Remaining(deadline) > 0 &&
           Exchange(Remaining(deadline), {}, &woken, &error)) {
    }
    // Back to zero, or a message of a later session with the same number would be mistaken for the
    // close.
    closeTxnr_ = 0;
    Drop();
}

// May be called without a connection. The buffers and their offsets go together, so that half a
// frame from this session cannot reach the next.
void RelpClient::Drop() {
    transport_.reset();
    input_.clear();
    taken_ = 0;
    output_.clear();
    written_ = 0;
}

}  // namespace logpi::forward
