// Who may ask the viewer: the engineer's own browser. A page elsewhere that
// reaches the server through a name of its own (DNS rebinding) or from its own
// origin is refused; beyond loopback, a secret token is required as well.
#pragma once

#include <optional>
#include <string>

namespace logpi::viewer {

struct AccessSetup {
    std::string listenHost;   // as given to --listen: a name or an address
    bool wildcard = false;    // listening on every address of the machine
    std::string machineName;  // with `wildcard`: the machine's own name, also accepted
    std::string token;        // empty: none required (loopback)
    bool secure = false;      // the cookie only over TLS
    int port = 0;             // the port listened on: its cookie is its own
};

// The fields of a request the verdict depends on; absent ones are nullopt.
struct AccessRequest {
    std::string path;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> fetchSite;  // Sec-Fetch-Site
    std::optional<std::string> cookie;
    std::optional<std::string> authorization;
    std::optional<std::string> tokenParameter;
    std::string queryWithoutToken;  // the rest of the query, for the redirect
};

struct AccessVerdict {
    int status = 0;  // 0: admitted
    std::string message;
    // A token handed over in the address: kept as a cookie, the address without it.
    std::string setCookie;
    std::string location;  // a path on this server
    // The token was asked for (the verdict depends on it), and one was
    // given that is not this server's.
    bool tokenJudged = false;
    bool tokenWrong = false;
};

// The cookie that keeps the token. A browser sends a host's cookies to every
// port of it: the name is the port's, so that the session of one server is
// never overwritten by, nor taken for, that of another on the same host.
std::string TokenCookieName(int port);

AccessVerdict JudgeAccess(const AccessSetup& setup, const AccessRequest& request);

// True for a loopback address in any form the C library reads ("127.1",
// "2130706433", "::1", "::ffff:127.0.0.1") and for "localhost".
bool IsLoopbackHost(const std::string& host);

// A fresh token: 128 random bits in hexadecimal.
std::string NewToken();

}  // namespace logpi::viewer
