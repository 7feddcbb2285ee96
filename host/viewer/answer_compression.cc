#include "host/viewer/answer_compression.h"

#include <httplib.h>
#include <zlib.h>

#include <cstddef>
#include <cstdlib>
#include <string>

namespace logpi::viewer {
namespace {

// Below this a compressed body saves less than its header and the time.
constexpr size_t kSmallestGain = 1024;

bool TakesGzip(const httplib::Request& request) {
    const auto asks = request.headers.equal_range("Accept-Encoding");
    for (auto at = asks.first; at != asks.second; ++at) {
        const std::string& value = at->second;
        const size_t gzip = value.find("gzip");
        if (gzip == std::string::npos) continue;
        // "gzip;q=0" refuses it.
        const size_t weight = value.find_first_not_of(' ', gzip + 4);
        if (weight == std::string::npos || value.compare(weight, 3, ";q=") != 0) return true;
        if (std::strtod(value.c_str() + weight + 3, nullptr) > 0) return true;
    }
    return false;
}

// `text` in gzip's format at level 1; false when zlib fails.
bool Gzipped(const std::string& text, std::string* out) {
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out->resize(deflateBound(&stream, static_cast<uLong>(text.size())));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    stream.avail_out = static_cast<uInt>(out->size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out->resize(stream.total_out);
    deflateEnd(&stream);
    return done;
}

}  // namespace

void CompressAnswer(const httplib::Request& request, httplib::Response& response) {
    if (response.content_provider_) return;
    const bool gzip = TakesGzip(request);
    // The library would compress the body again, at a slower level, and
    // small ones too. The request is the server's own, const only in the
    // handler's type.
    auto& headers = const_cast<httplib::Headers&>(request.headers);
    headers.erase("Accept-Encoding");
    if (!gzip || response.body.size() < kSmallestGain || response.has_header("Content-Encoding")) {
        return;
    }
    std::string compressed;
    if (!Gzipped(response.body, &compressed)) return;
    response.body.swap(compressed);
    response.set_header("Content-Encoding", "gzip");
}

}  // namespace logpi::viewer
