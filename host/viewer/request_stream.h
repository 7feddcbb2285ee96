// The HTTP library's view of one request: its head as judged, then nothing;
// the answer goes to the connection. The library writes an answer's head a
// field at a time: it is held back and sent with the first piece of the
// body, so that an answer is one or two segments, not a dozen.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

#include "host/viewer/connection.h"

namespace logpi::viewer {

class RequestStream : public httplib::Stream {
  public:
    // `head` and `connection` must outlive the stream.
    RequestStream(const std::string& head, Connection& connection)
        : head_(head), connection_(connection) {}
    ~RequestStream() override { Flush(); }

    bool is_readable() const override { return at_ < head_.size(); }
    bool is_writable() const override { return !failed_ && !connection_.ClientGone(); }
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return connection_.descriptor(); }

    // Sends what is held; false when the connection has failed.
    bool Flush();

  private:
    enum class Phase { kHead, kBody, kWriting };

    const std::string& head_;
    Connection& connection_;
    size_t at_ = 0;
    bool failed_ = false;
    Phase phase_ = Phase::kHead;
    std::string held_;
};

}  // namespace logpi::viewer
