/*
 * Puts the access verdict into effect on an HTTP request: the fields are copied out of it, judged,
 * and the outcome is written into the response. True means the caller goes on to answer; false
 * means the response is already filled in. Wrong tokens are recorded by remote address in the
 * shared `failures`.
 */
#include "host/viewer/access_screen.h"

#include <httplib.h>

#include <optional>
#include <string>

#include "host/viewer/api_answers.h"

namespace logpi::viewer {
namespace {

// The fields of `request` the verdict depends on; with a token required,
// the query without it, for the redirect.
AccessRequest AccessRequestOf(const AccessSetup& setup, const httplib::Request& request) {
    AccessRequest asked;
    asked.path = request.path;
    const auto headerField = [&](const char* name) -> std::optional<std::string> {
        if (!request.has_header(name)) return std::nullopt;
        return request.get_header_value(name);
    };
    asked.host = headerField("Host");
    asked.origin = headerField("Origin");
    asked.fetchSite = headerField("Sec-Fetch-Site");
    asked.cookie = headerField("Cookie");
    asked.authorization = headerField("Authorization");
    if (!setup.token.empty()) {
        std::string rest;
        for (const auto& [name, value] : request.params) {
            if (name == "token") {
                // If the name is repeated, the last value met is the one judged, and none of them
                // reaches the redirect.
                asked.tokenParameter = value;
                continue;
            }
            if (!rest.empty()) rest += '&';
            // The parameters come decoded, so they are encoded again: a value "a&b" would
            // otherwise split in two.
            rest += httplib::detail::encode_query_param(name) + "=" +
                    httplib::detail::encode_query_param(value);
        }
        asked.queryWithoutToken = rest;
    }
    return asked;
}

}  // namespace

bool ScreenAccess(const AccessSetup& setup, TokenFailures& failures,
                  const httplib::Request& request, httplib::Response& response) {
    const AccessVerdict verdict = JudgeAccess(setup, AccessRequestOf(setup, request));
    if (verdict.tokenJudged) {
        const auto now = TokenFailures::Clock::now();
        // Asked before the verdict is used, so while an address is shut even the right token gets
        // 429. Requests refused for their Host or origin never come here.
        if (const int wait = failures.SecondsShut(request.remote_addr, now)) {
            response.set_header("Retry-After", std::to_string(wait));
            SendError(response, 429, "too many wrong tokens from this address: try again later");
            return false;
        }
        if (verdict.tokenWrong) failures.Failed(request.remote_addr, now);
    }
    if (verdict.status == 0) return true;
    if (verdict.status == 303) {
        response.set_header("Set-Cookie", verdict.setCookie);
        response.set_header("Location", verdict.location);
        // This response carries the token in its Set-Cookie, so no cache may keep it.
        response.set_header("Cache-Control", "no-store");
    } else if (verdict.status == 401) {
        response.set_header("WWW-Authenticate", "Bearer");
    }
    SendError(response, verdict.status, verdict.message);
    return false;
}

}  // namespace logpi::viewer
