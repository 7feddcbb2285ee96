// A connection whose bytes were all received before it opened, for fuzzing
// the whole path of a request. Its client leaves once it has sent them all
// and an answer has begun, which ends a streamed answer at its first piece.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "host/viewer/connection.h"

namespace logpi::viewer {

class MemoryConnection : public Connection {
  public:
    explicit MemoryConnection(std::string received) : received_(std::move(received)) {}
    bool Receive(std::string* into, int, bool* closed) override {
        if (received_.empty()) {
            *closed = true;
            return false;
        }
        into->append(received_);
        received_.clear();
        return true;
    }
    bool Send(const char* data, size_t size) override {
        sent_.append(data, size);
        return true;
    }
    bool ClientGone() const override { return received_.empty() && !sent_.empty(); }
    void ShutDown() override {}
    int descriptor() const override { return -1; }
    std::string peer() const override { return "127.0.0.1"; }
    int peerPort() const override { return 1; }
    const std::string& sent() const { return sent_; }

  private:
    std::string received_;
    std::string sent_;
};

}  // namespace logpi::viewer
