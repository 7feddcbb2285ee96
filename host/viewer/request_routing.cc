#include "host/viewer/request_routing.h"

#include <httplib.h>

#include <algorithm>
#include <string>

#include "host/viewer/access_screen.h"
#include "host/viewer/api_answers.h"

namespace logpi::viewer {
namespace {

using Screened = httplib::Server::HandlerResponse;

// An Accept-Encoding without brotli: the library picks brotli wherever the
// value holds "br", so every coding that holds it goes.
std::string WithoutBrotli(const std::string& accepted) {
    std::string kept;
    size_t start = 0;
    while (start <= accepted.size()) {
        const size_t end = std::min(accepted.find(',', start), accepted.size());
        const std::string coding = accepted.substr(start, end - start);
        if (coding.find("br") == std::string::npos &&
            coding.find_first_not_of(' ') != std::string::npos) {
            if (!kept.empty()) kept += ',';
            kept += coding;
        }
        start = end + 1;
    }
    return kept;
}

// Paths name the page's own files or the API, never the file system; one
// that climbs or names a folder is refused before any route sees it.
bool IsPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    if (path.find("//") != std::string::npos) return false;
    size_t start = 1;
    for (;;) {
        const size_t end = path.find('/', start);
        const std::string segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Before any route: the request is refused here, or goes on to its route.
Screened ScreenRequest(const AccessSetup& access, TokenFailures& failures,
                       const httplib::Request& request, httplib::Response& response) {
    const auto refuse = [&](int status, const std::string& message,
                            const std::string& parameter = {}) {
        SendError(response, status, message, parameter);
        return Screened::Handled;
    };
    if (!ScreenAccess(access, failures, request, response)) return Screened::Handled;
    if (request.method != "GET" && request.method != "HEAD") {
        response.set_header("Allow", "GET, HEAD");
        return refuse(405, "the viewer only reads: GET and HEAD");
    }
    if (!IsPlainPath(request.path)) return refuse(400, "no such path: the viewer serves no files");
    // A value is taken whole or not at all: a zero byte would end it early
    // for whatever reads it as a C string.
    for (const auto& [name, value] : request.params) {
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
            return refuse(400, name.substr(0, name.find('\0')) + ": holds a zero byte",
                          name.substr(0, name.find('\0')));
        }
    }
    // The library compresses brotli at its slowest setting, a tenth of a
    // second for a page of entries, where gzip takes a millisecond. The
    // request is the server's own, const only in the handler's type.
    const auto asks = request.headers.equal_range("Accept-Encoding");
    for (auto at = asks.first; at != asks.second; ++at) {
        const_cast<std::string&>(at->second) = WithoutBrotli(at->second);
    }
    return Screened::Unhandled;
}

}  // namespace

void RouteRequests(httplib::Server& server, const AccessSetup& access, TokenFailures& failures,
                   ViewerApi& api) {
    server.set_pre_routing_handler(
        [&access, &failures](const httplib::Request& request, httplib::Response& response) {
            return ScreenRequest(access, failures, request, response);
        });
    // Headers that keep the page from being framed or its types guessed.
    server.set_post_routing_handler([](const httplib::Request& request,
                                       httplib::Response& response) {
        // The API's answers are of the moment; a cache in between would also
        // hand a compressed one to a client that did not ask for it.
        if (request.path.rfind("/api/", 0) == 0 && !response.has_header("Cache-Control")) {
            response.set_header("Cache-Control", "no-store");
        }
        response.set_header("Vary", "Accept-Encoding");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
    });
    api.RegisterRoutes(server);
}

}  // namespace logpi::viewer
