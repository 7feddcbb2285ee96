// The head of an HTTP request as it arrives, judged before the HTTP library
// sees it: bounded in size and fields, its body taken off, the header fields
// this server does not honour dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace logpi::viewer {

struct HeadLimits {
    size_t maximumHeadBytes = 16 * 1024;  // request line and fields
    // One line of them, without its line end: under the HTTP library's own
    // cap, which it answers with an empty 400 on a connection it keeps.
    size_t maximumLineBytes = 8000;
    size_t maximumFields = 64;
    size_t maximumBodyBytes = 16 * 1024;  // read and dropped: nothing is uploaded
};

struct RequestHead {
    enum class State { kIncomplete, kComplete, kRefused };
    State state = State::kIncomplete;
    // Complete: the bytes of the request, head and body, at the start of
    // what was received; what follows belongs to the next request.
    size_t consumed = 0;
    // Complete: the head as the library is to read it, without a body's
    // framing, ranges or expectations.
    std::string forwarded;
    // Refused: the answer; the connection ends after it.
    int status = 0;
    std::string message;
};

// Judges the bytes received so far on a connection, from the start of a request.
RequestHead ExamineHead(std::string_view received, const HeadLimits& limits = {});

}  // namespace logpi::viewer
