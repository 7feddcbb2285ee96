#include "host/viewer/request_head.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace logpi::viewer {
namespace {

RequestHead Refused(int status, std::string message) {
    RequestHead head;
    head.state = RequestHead::State::kRefused;
    head.status = status;
    head.message = std::move(message);
    return head;
}

bool IsTokenCharacter(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Fields that would make the library read a body, answer with parts of one,
// or wait for a go-ahead: the server takes no body and sends whole answers.
bool IsDropped(std::string_view name) {
    for (const char* dropped :
         {"content-length", "transfer-encoding", "range", "if-range", "expect", "trailer"}) {
        if (EqualsIgnoringCase(name, dropped)) return true;
    }
    return false;
}

// What the fields of a head so far say, of themselves and of the body after it.
struct FieldsSeen {
    size_t count = 0;
    size_t hosts = 0;
    bool chunked = false;
    bool lengthSeen = false;
    size_t bodyBytes = 0;
};

// Takes a field line into `seen`, and into `forwarded` unless it is dropped;
// the refusal when the line or its value does not read.
std::optional<RequestHead> TakeField(std::string_view line, const HeadLimits& limits,
                                     FieldsSeen* seen, std::string* forwarded) {
    if (++seen->count > limits.maximumFields) {
        return Refused(431, "the request has more than " + std::to_string(limits.maximumFields) +
                                " header fields");
    }
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (colon == std::string_view::npos || name.empty() ||
        !std::all_of(name.begin(), name.end(), IsTokenCharacter)) {
        return Refused(400, "a header field is not of the form NAME: VALUE");
    }
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (EqualsIgnoringCase(name, "host")) ++seen->hosts;
    if (EqualsIgnoringCase(name, "transfer-encoding")) seen->chunked = true;
    if (EqualsIgnoringCase(name, "content-length")) {
        if (seen->lengthSeen || value.empty() || value.size() > 9 ||
            !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return Refused(400, "the Content-Length is not one count of bytes");
        }
        seen->lengthSeen = true;
        seen->bodyBytes = std::stoul(std::string(value));
    }
    if (!IsDropped(name)) forwarded->append(line).append("\r\n");
    return std::nullopt;
}

// The verdict on a head whose empty line ends before `at`.
RequestHead EndedHead(std::string_view received, size_t at, const FieldsSeen& seen,
                      const HeadLimits& limits, std::string forwarded) {
    forwarded.append("\r\n");
    if (seen.hosts > 1) return Refused(400, "the request names its Host more than once");
    // A body of unknown length cannot be told from the next request.
    if (seen.chunked) return Refused(400, "the viewer takes no request body");
    if (seen.bodyBytes > limits.maximumBodyBytes) {
        return Refused(413, "the viewer takes no request body, let alone one of " +
                                std::to_string(seen.bodyBytes) + " bytes");
    }
    if (received.size() - at < seen.bodyBytes) return {};
    RequestHead head;
    head.state = RequestHead::State::kComplete;
    head.consumed = at + seen.bodyBytes;
    head.forwarded = std::move(forwarded);
    return head;
}

}  // namespace

RequestHead ExamineHead(std::string_view received, const HeadLimits& limits) {
    // Empty lines before a request are allowed, as after a body that ended in one.
    size_t start = 0;
    while (start < received.size() && (received[start] == '\r' || received[start] == '\n') &&
           start < limits.maximumHeadBytes) {
        ++start;
    }
    std::string forwarded;
    FieldsSeen seen;
    size_t at = start;
    for (bool firstLine = true;; firstLine = false) {
        const size_t end = received.find('\n', at);
        // The library's own cap on a line is below the cap on the head.
        const size_t lineBytes = std::min(received.size(), end) - at;
        const auto longLine = [&] {
            return firstLine ? Refused(414, "the request line is longer than " +
                                                std::to_string(limits.maximumLineBytes) + " bytes")
                             : Refused(431, "a header field is longer than " +
                                                std::to_string(limits.maximumLineBytes) + " bytes");
        };
        if (end == std::string_view::npos || end - start >= limits.maximumHeadBytes) {
            if (std::min(received.size(), end) - start < limits.maximumHeadBytes) {
                if (lineBytes > limits.maximumLineBytes + 1) return longLine();
                return {};
            }
            return firstLine ? Refused(414, "the request line is longer than " +
                                                std::to_string(limits.maximumHeadBytes) + " bytes")
                             : Refused(431, "the request head is longer than " +
                                                std::to_string(limits.maximumHeadBytes) + " bytes");
        }
        if (lineBytes > limits.maximumLineBytes + 1) return longLine();
        std::string_view line = received.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos) {
            return Refused(400, "the request head holds a zero byte or a lone carriage return");
        }
        if (firstLine) {
            if (line.empty()) return Refused(400, "no request line");
            forwarded.append(line).append("\r\n");
            continue;
        }
        if (line.empty()) break;
        if (auto refused = TakeField(line, limits, &seen, &forwarded)) return *refused;
    }
    return EndedHead(received, at, seen, limits, std::move(forwarded));
}

}  // namespace logpi::viewer
