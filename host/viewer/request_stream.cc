/*
 * Feeds the judged head to the HTTP library from memory and passes its answer on to the
 * connection. Writes are gathered until the piece after the blank line comes, and one failed send
 * makes every later write fail.
 */
#include "host/viewer/request_stream.h"

#include <algorithm>
#include <cstring>

namespace logpi::viewer {

ssize_t RequestStream::read(char* ptr, size_t size) {
    const size_t count = std::min(size, head_.size() - at_);
    std::memcpy(ptr, head_.data() + at_, count);
    at_ += count;
    return static_cast<ssize_t>(count);
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
    if (failed_) return -1;
    if (phase_ == Phase::kWriting) {
        if (!connection_.Send(ptr, size)) failed_ = true;
    } else {
        // The write that completes the blank line only moves on to kBody; the next is appended and
        // sent with the head. An answer without a body leaves on Flush, at the latest from the
        // destructor.
        held_.append(ptr, size);
        if (phase_ == Phase::kBody) {
            phase_ = Phase::kWriting;
            Flush();
        } else if (held_.find("\r\n\r\n") != std::string::npos) {
            phase_ = Phase::kBody;
        }
    }
    return failed_ ? -1 : static_cast<ssize_t>(size);
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = connection_.peer();
    port = connection_.peerPort();
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip.clear();
    port = 0;
}

bool RequestStream::Flush() {
    if (!failed_ && !held_.empty() && !connection_.Send(held_.data(), held_.size())) {
        failed_ = true;
    }
    held_.clear();
    return !failed_;
}

}  // namespace logpi::viewer
