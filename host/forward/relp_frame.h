// RELP frames, "TXNR SP COMMAND SP DATALEN [SP DATA] LF", apart from any
// socket: the client writes its frames with AppendRelpFrame and reads the
// collector's with ParseRelpFrame, which takes untrusted bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logpi::forward {

// The largest transaction number; the count then starts over at 1.
constexpr uint32_t kMaxRelpTxnr = 999999999;

struct RelpFrame {
    uint32_t txnr = 0;
    // Views into the bytes parsed: valid while they are.
    std::string_view command;
    std::string_view data;
};

enum class FrameStatus {
    kIncomplete,  // no verdict yet: more bytes may make a frame
    kFrame,       // a whole frame
    kMalformed,   // no frame, whatever follows
};

struct FrameParse {
    FrameStatus status = FrameStatus::kIncomplete;
    size_t size = 0;                // kFrame: the bytes of the frame, its trailer included
    const char* problem = nullptr;  // kMalformed: what is wrong, a static text
};

// The frame at the start of `bytes`: a transaction number and a data length
// of 1 to 9 digits each, a command of 1 to 32 ASCII letters, at most
// `maxData` bytes of data. kIncomplete only while `bytes` can still begin a
// frame: the verdict comes with the first byte no frame has there. Bytes
// after the frame are not looked at.
FrameParse ParseRelpFrame(std::string_view bytes, size_t maxData, RelpFrame* frame);

// Appends the frame to `out`; `data` goes as it is, of any length.
void AppendRelpFrame(uint32_t txnr, std::string_view command, std::string_view data,
                     std::string* out);

}  // namespace logpi::forward
