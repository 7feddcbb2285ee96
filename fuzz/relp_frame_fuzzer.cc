// What a collector sends the forwarder: the first byte is the largest data a
// frame may carry, the rest the stream, read frame by frame as the client
// reads it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/forward/relp_frame.h"

namespace {

using logpi::forward::AppendRelpFrame;
using logpi::forward::FrameParse;
using logpi::forward::FrameStatus;
using logpi::forward::kMaxRelpTxnr;
using logpi::forward::ParseRelpFrame;
using logpi::forward::RelpFrame;

// The longest header: two numbers of 9 digits, a command of 32 letters, 3 separators.
constexpr size_t kMaxHeader = 9 + 1 + 32 + 1 + 9 + 1;

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

bool IsLetters(std::string_view text) {
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

FrameParse Parse(std::string_view bytes, size_t limit) {
    RelpFrame ignored;
    return ParseRelpFrame(bytes, limit, &ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size == 0) return 0;
    const size_t limit = input[0];
    std::string_view stream(reinterpret_cast<const char*>(input) + 1, size - 1);
    for (;;) {
        RelpFrame frame;
        const FrameParse parse = ParseRelpFrame(stream, limit, &frame);
        if (parse.status != FrameStatus::kFrame) {
            Check(parse.status == FrameStatus::kIncomplete || parse.problem != nullptr,
                  "a refusal says what is wrong");
            Check(parse.status == FrameStatus::kMalformed || stream.size() <= kMaxHeader + limit,
                  "no more than a header and the data are waited for");
            // The verdict does not depend on how the bytes arrive: every cut
            // before the first refused one waits, every cut after it is refused.
            const size_t cuts = std::min(stream.size(), kMaxHeader + limit + 1);
            bool refused = false;
            for (size_t cut = 0; cut <= cuts; ++cut) {
                const FrameStatus status = Parse(stream.substr(0, cut), limit).status;
                Check(status != FrameStatus::kFrame, "a cut of bytes that are no frame is none");
                Check(!refused || status == FrameStatus::kMalformed, "a refusal stays");
                refused = status == FrameStatus::kMalformed;
            }
            Check(refused == (parse.status == FrameStatus::kMalformed),
                  "the bytes and their cuts agree");
            return 0;
        }
        Check(parse.size > 0 && parse.size <= stream.size(), "a frame lies within the bytes");
        Check(parse.size <= kMaxHeader + limit + 1, "a frame is no longer than its parts");
        Check(frame.txnr <= kMaxRelpTxnr, "a transaction number of 9 digits");
        Check(!frame.command.empty() && frame.command.size() <= 32 && IsLetters(frame.command),
              "a command of 1 to 32 letters");
        Check(frame.data.size() <= limit, "data within the limit");
        Check(stream[parse.size - 1] == '\n', "a frame ends in its trailer");
        for (size_t cut = 0; cut < parse.size; ++cut) {
            Check(Parse(stream.substr(0, cut), limit).status == FrameStatus::kIncomplete,
                  "every cut of a frame waits for the rest");
        }
        // What the client would write of it reads back the same.
        std::string written;
        AppendRelpFrame(frame.txnr, frame.command, frame.data, &written);
        RelpFrame again;
        const FrameParse reread = ParseRelpFrame(written, limit, &again);
        Check(reread.status == FrameStatus::kFrame && reread.size == written.size() &&
                  again.txnr == frame.txnr && again.command == frame.command &&
                  again.data == frame.data,
              "a frame written reads back");
        stream.remove_prefix(parse.size);
    }
}
