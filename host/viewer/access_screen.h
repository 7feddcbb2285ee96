// The access rules applied to a request as the HTTP library has read it:
// the checks of Host, Origin and Sec-Fetch-Site and, beyond loopback, of the
// token, as JudgeAccess decides them, said in the answer's status and headers.
#pragma once

#include "host/viewer/access_policy.h"
#include "host/viewer/token_failures.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace logpi::viewer {

// True when `request` may go on to its route; otherwise `response` holds
// the refusal, or the redirect that keeps a token of the address as a cookie.
// An address that gave too many wrong tokens is told to come back later
// (429), its token not judged meanwhile.
bool ScreenAccess(const AccessSetup& setup, TokenFailures& failures,
                  const httplib::Request& request, httplib::Response& response);

}  // namespace logpi::viewer
