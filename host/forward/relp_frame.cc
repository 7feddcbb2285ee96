#include "host/forward/relp_frame.h"

namespace logpi::forward {

FrameParse ParseRelpFrame(std::string_view bytes, size_t maxData, RelpFrame* frame) {
    const FrameParse incomplete{FrameStatus::kIncomplete, 0};
    const FrameParse malformed{FrameStatus::kMalformed, 0};
    const size_t first = bytes.find(' ');
    if (first == std::string_view::npos) return bytes.size() > 20 ? malformed : incomplete;
    const size_t second = bytes.find(' ', first + 1);
    if (second == std::string_view::npos) return bytes.size() > 64 ? malformed : incomplete;
    size_t p = second + 1;
    size_t length = 0;
    size_t digits = 0;
    for (; p < bytes.size() && bytes[p] >= '0' && bytes[p] <= '9'; ++p, ++digits) {
        length = length * 10 + static_cast<size_t>(bytes[p] - '0');
        if (length > maxData) return malformed;
    }
    if (p == bytes.size()) return incomplete;
    if (digits == 0 || first == 0 || first > 9) return malformed;
    size_t dataStart = p;
    if (length > 0) {
        if (bytes[p] != ' ') return malformed;
        dataStart = p + 1;
    }
    if (bytes.size() < dataStart + length + 1) return incomplete;
    if (bytes[dataStart + length] != '\n') return malformed;
    uint32_t number = 0;
    for (size_t i = 0; i < first; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return malformed;
        number = number * 10 + static_cast<uint32_t>(bytes[i] - '0');
    }
    frame->txnr = number;
    frame->command = bytes.substr(first + 1, second - first - 1);
    frame->data = bytes.substr(dataStart, length);
    return {FrameStatus::kFrame, dataStart + length + 1};
}

void AppendRelpFrame(uint32_t txnr, std::string_view command, std::string_view data,
                     std::string* out) {
    *out += std::to_string(txnr);
    *out += ' ';
    *out += command;
    *out += ' ';
    *out += std::to_string(data.size());
    if (!data.empty()) {
        *out += ' ';
        *out += data;
    }
    *out += '\n';
}

}  // namespace logpi::forward
