#include "host/forward/relp_frame.h"

namespace logpi::forward {
namespace {

constexpr size_t kMaxDigits = 9;
constexpr size_t kMaxCommand = 32;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the run of up to `limit` bytes of a kind that starts at `at` ends.
size_t RunEnd(std::string_view bytes, size_t at, size_t limit, bool (*kind)(char)) {
    size_t end = at;
    while (end < bytes.size() && end - at < limit && kind(bytes[end])) ++end;
    return end;
}

uint32_t Number(std::string_view digits) {
    uint32_t number = 0;
    for (const char digit : digits) number = number * 10 + static_cast<uint32_t>(digit - '0');
    return number;
}

FrameParse Malformed(const char* problem) { return {FrameStatus::kMalformed, 0, problem}; }

}  // namespace

FrameParse ParseRelpFrame(std::string_view bytes, size_t maxData, RelpFrame* frame) {
    const FrameParse incomplete{FrameStatus::kIncomplete, 0, nullptr};
    const size_t txnrEnd = RunEnd(bytes, 0, kMaxDigits, IsDigit);
    if (txnrEnd == bytes.size()) return incomplete;
    if (txnrEnd == 0 || bytes[txnrEnd] != ' ') {
        return Malformed("the transaction number is not 1 to 9 digits and a space");
    }

    const size_t commandStart = txnrEnd + 1;
    const size_t commandEnd = RunEnd(bytes, commandStart, kMaxCommand, IsLetter);
    if (commandEnd == bytes.size()) return incomplete;
    if (commandEnd == commandStart || bytes[commandEnd] != ' ') {
        return Malformed("the command is not 1 to 32 letters and a space");
    }

    const size_t lengthStart = commandEnd + 1;
    const size_t lengthEnd = RunEnd(bytes, lengthStart, kMaxDigits, IsDigit);
    const uint32_t dataSize = Number(bytes.substr(lengthStart, lengthEnd - lengthStart));
    // A digit more never makes the number smaller: a length over the limit is
    // refused as soon as it is.
    if (dataSize > maxData) return Malformed("the data length is over the limit");
    if (lengthEnd == bytes.size()) return incomplete;
    if (lengthEnd == lengthStart || (bytes[lengthEnd] != ' ' && bytes[lengthEnd] != '\n')) {
        return Malformed("the data length is not 1 to 9 digits");
    }
    if (dataSize == 0 && bytes[lengthEnd] != '\n') {
        return Malformed("no line feed right after a data length of 0");
    }
    if (dataSize > 0 && bytes[lengthEnd] != ' ') {
        return Malformed("no space between the data length and the data");
    }
    const size_t dataStart = dataSize > 0 ? lengthEnd + 1 : lengthEnd;
    // Nine digits at most: the sum cannot overflow, not even in 32 bits.
    const size_t trailer = dataStart + dataSize;
    if (trailer >= bytes.size()) return incomplete;
    if (bytes[trailer] != '\n') return Malformed("the data does not end in a line feed");

    frame->txnr = Number(bytes.substr(0, txnrEnd));
    frame->command = bytes.substr(commandStart, commandEnd - commandStart);
    frame->data = bytes.substr(dataStart, dataSize);
    return {FrameStatus::kFrame, trailer + 1, nullptr};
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
