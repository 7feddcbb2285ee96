// What the server does with a request the HTTP library has read, around its
// route: the access screen, then the checks of method, path and parameters
// that hold for every route, and the headers every answer carries. The
// routes are the API's and the page's.
#pragma once

#include "host/viewer/access_policy.h"
#include "host/viewer/token_failures.h"
#include "host/viewer/viewer_api.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace logpi::viewer {

// `access` is read anew for each request and, with `failures` and `api`,
// must outlive `server`.
void RouteRequests(httplib::Server& server, const AccessSetup& access, TokenFailures& failures,
                   ViewerApi& api);

}  // namespace logpi::viewer
