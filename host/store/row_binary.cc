#include "host/store/row_binary.h"

namespace logpi::store {

void RowBinary::Add(const char* data, size_t size) {
    // What was read goes once it is most of the buffer, so that each byte
    // moves at most a few times.
    if (taken_ > 0 && taken_ * 2 >= buffer_.size()) {
        buffer_.erase(0, taken_);
        at_ -= taken_;
        taken_ = 0;
    }
    buffer_.append(data, size);
}

bool RowBinary::Need(uint64_t bytes) {
    if (short_ || uint64_t{buffer_.size() - at_} < bytes) {
        short_ = true;
        return false;
    }
    return true;
}

uint8_t RowBinary::UInt8() {
    if (!Need(1)) return 0;
    return static_cast<uint8_t>(buffer_[at_++]);
}

uint16_t RowBinary::UInt16() {
    const uint16_t low = UInt8();
    return static_cast<uint16_t>(low | (UInt8() << 8));
}

uint32_t RowBinary::UInt32() {
    if (!Need(4)) return 0;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= uint32_t{static_cast<uint8_t>(buffer_[at_ + static_cast<size_t>(i)])} << (8 * i);
    }
    at_ += 4;
    return value;
}

uint64_t RowBinary::UInt64() {
    const uint64_t low = UInt32();
    return low | (uint64_t{UInt32()} << 32);
}

void RowBinary::String(std::string* out) {
    uint64_t length = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const uint8_t byte = UInt8();
        if (short_) return;
        length |= uint64_t{byte & 0x7fu} << shift;
        if ((byte & 0x80u) == 0) break;
    }
    if (!Need(length)) return;
    out->assign(buffer_, at_, static_cast<size_t>(length));
    at_ += static_cast<size_t>(length);
}

bool RowBinary::End() {
    if (short_) return false;
    taken_ = at_;
    return true;
}

}  // namespace logpi::store
