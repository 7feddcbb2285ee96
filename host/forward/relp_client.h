// A RELP client (the frame "TXNR SP COMMAND SP DATALEN [SP DATA] LF"; the
// commands open, syslog and close; the answers rsp and serverclose) that
// tells which messages the collector has acknowledged, over TCP or TLS.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

class RelpClient {
  public:
    RelpClient();
    ~RelpClient();
    RelpClient(const RelpClient&) = delete;
    RelpClient& operator=(const RelpClient&) = delete;

    // Connects and opens a session within `timeoutMs`; false with `error`,
    // and then nothing is open.
    bool Connect(const Endpoint& endpoint, int timeoutMs, std::string* error);
    bool connected() const { return transport_ != nullptr; }

    // Sends a batch of syslog messages; their acknowledgements are counted
    // from the batch's first. False when the connection broke.
    bool SendBatch(const std::vector<std::string>& messages, std::string* error);
    // Reads answers for up to `timeoutMs`, returning once every message of
    // the batch is acknowledged or `wakeFd` (when >= 0) is readable. False
    // when the connection broke or the collector refused a message.
    bool AwaitAnswers(int timeoutMs, int wakeFd, std::string* error);
    // How many messages of the batch, from its first, are acknowledged.
    size_t acknowledgedPrefix() const { return prefix_; }
    size_t batchSize() const { return pending_.size(); }

    // Closes the session politely (waits up to `timeoutMs` for its answer).
    void Close(int timeoutMs);
    // Drops the connection at once.
    void Drop();

  private:
    // Sends the open and waits for its answer; `transportFailed` when the
    // connection itself ended, not the collector's answer.
    bool OpenSession(std::chrono::steady_clock::time_point deadline, bool* transportFailed,
                     std::string* error);
    bool SendFrame(std::string_view command, std::string_view data, uint32_t* txnr,
                   std::string* error);
    // The frame at the start of the input, copied out and taken from it when whole.
    FrameParse NextFrame(uint32_t* txnr, std::string* command, std::string* data);
    bool ReadSome(int timeoutMs, int wakeFd, bool* woken, std::string* error);
    uint32_t NextTxnr();

    std::unique_ptr<Transport> transport_;
    uint32_t txnr_ = 0;
    std::string input_;
    std::string output_;
    // The batch: each message's txnr, and whether it is acknowledged.
    std::vector<uint32_t> pending_;
    std::vector<bool> acked_;
    size_t prefix_ = 0;
};

}  // namespace logpi::forward
