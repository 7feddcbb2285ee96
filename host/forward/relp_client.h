// A RELP client (the frame "TXNR SP COMMAND SP DATALEN [SP DATA] LF"; the
// commands open, syslog and close; the answers rsp and serverclose) that
// tells which messages the collector has acknowledged, over TCP or TLS.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "host/forward/relp_frame.h"

namespace logpi::forward {

struct TlsSettings {
    std::string ca, cert, key;  // PEM files
    // The name the collector's certificate must carry; empty: the host connected to.
    std::string peer;
};

struct Endpoint {
    std::string host, port;
    bool tls = false;
    TlsSettings tlsSettings;
};

// "relp://HOST:PORT" ("[v6]" for an IPv6 address); false with `error` otherwise.
bool ParseRelpUrl(const std::string& url, Endpoint* endpoint, std::string* error);

// Checks that the TLS files can be read and make a context; false with `error`.
bool CheckTlsSettings(const TlsSettings& settings, std::string* error);

class Transport;

enum class ConnectResult {
    kOpen,
    // Not reached this time (no answer, a refused or broken connection, a
    // handshake that stalled): worth another try.
    kFailed,
    // The TLS peers refuse each other's certificate: the collector's fails
    // the check or names another host, or the collector's alert or end of the
    // session refuses this device's. No retry mends it.
    kRefused,
};

// A session with a sliding window: messages are queued one by one, sent as
// the connection takes them, and acknowledged in the order they were queued.
// How many may be unacknowledged at once is the caller's to keep.
class RelpClient {
  public:
    // A session whose messages stay unanswered for `answerMilliseconds` is
    // given up as broken.
    explicit RelpClient(int answerMilliseconds = 30000);
    ~RelpClient();
    RelpClient(const RelpClient&) = delete;
    RelpClient& operator=(const RelpClient&) = delete;

    // Connects and opens a session within `timeoutMs`, forgetting what the
    // previous one had queued; `error` says why when it is not open, and then
    // nothing is.
    ConnectResult Connect(const Endpoint& endpoint, int timeoutMs, std::string* error);
    bool connected() const { return transport_ != nullptr; }

    // Queues a syslog message for Exchange to send.
    void Queue(std::string_view message);
    // The messages queued and not yet acknowledged, or taken by TakeAcknowledged.
    size_t unacknowledged() const { return inFlight_.size(); }

    // Sends what is queued as far as the connection takes it and reads the
    // answers there are, waiting up to `waitMs` for the first of them, for
    // room to send, or for one of `wakeFds` to be readable (then `woken`).
    // False with `error` when the session broke (the connection ended, the
    // collector refused a message or closed the session, or answered nothing
    // in time); it is then dropped, and what it acknowledged before can still
    // be taken.
    bool Exchange(int waitMs, std::initializer_list<int> wakeFds, bool* woken,
                  std::string* error);
    // How many of the oldest queued messages are acknowledged since the last
    // call, in a row; they leave the count of the unacknowledged.
    size_t TakeAcknowledged();

    // Closes the session politely (waits up to `timeoutMs` for its answer).
    void Close(int timeoutMs);
    // Drops the connection at once.
    void Drop();

  private:
    struct Sent {
        uint32_t txnr;
        bool acknowledged;
    };

    // Sends the open and waits for its answer; `transportFailed` when the
    // connection itself ended, not the collector's answer.
    bool OpenSession(std::chrono::steady_clock::time_point deadline, bool* transportFailed,
                     std::string* error);
    uint32_t AppendFrame(std::string_view command, std::string_view data);
    // Writes what the socket takes now; false when the connection broke.
    bool Flush(std::string* error);
    // The frame at the start of the input not yet taken, copied out and taken when whole.
    FrameParse NextFrame(uint32_t* txnr, std::string* command, std::string* data);
    // Reads what is there; false with `error` when the connection ended.
    bool ReadAvailable(std::string* error);
    // Takes in the whole answers read; false with `error` on a refusal or a
    // frame that is no RELP.
    bool TakeAnswers(std::string* error);
    uint32_t NextTxnr();

    const int answerMilliseconds_;
    std::unique_ptr<Transport> transport_;
    uint32_t txnr_ = 0;
    // Answers read; the first `taken_` bytes are taken.
    std::string input_;
    size_t taken_ = 0;
    // Frames to send; the first `written_` bytes are sent.
    std::string output_;
    size_t written_ = 0;
    // The syslog messages queued and not yet taken as acknowledged, oldest
    // first; their txnrs follow each other, as every frame takes the next.
    std::deque<Sent> inFlight_;
    uint32_t closeTxnr_ = 0;
    bool closeAnswered_ = false;
    // The last answer, or the first message queued after a silence: the
    // start of the wait that gives the session up.
    std::chrono::steady_clock::time_point answeredAt_;
    std::chrono::steady_clock::time_point lastRead_;
};

}  // namespace logpi::forward
