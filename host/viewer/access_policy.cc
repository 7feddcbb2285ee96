/*
 * Decides whether a request is admitted, redirected or refused, from its fields and the server's
 * setup alone, with no state kept between calls. JudgeAccess runs the checks in a fixed order: the
 * Host must be one of the server's own, then API paths must not be asked from a page of another
 * origin, and last the token is compared, if one is required. The first check that fails gives the
 * verdict. A token in the query is turned into a cookie by a redirect, and later requests are
 * admitted by that cookie or by a Bearer header.
 */
#include "host/viewer/access_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string_view>

namespace logpi::viewer {
namespace {

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The host of a Host field or of an origin's authority, without its port or
// brackets; nullopt when it does not read.
std::optional<std::string> HostName(const std::string& authority) {
    if (authority.empty()) return std::nullopt;
    std::string host;
    std::string rest;
    if (authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
    } else {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string::npos ? std::string() : authority.substr(colon);
    }
    if (!rest.empty()) {
        // `rest` still has its colon, so 2 to 6 characters mean one to five digits. An IPv6
        // address without brackets, "::1", fails here: it is cut at its first colon, which leaves
        // "::1" as the port.
        if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':' ||
            rest.find_first_not_of("0123456789", 1) != std::string::npos) {
            return std::nullopt;
        }
    }
    if (host.empty()) return std::nullopt;
    host = Lowered(host);
    if (host.back() == '.') host.pop_back();  // "localhost." names the same host
    return host;
}

bool IsAddressLiteral(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_aton(host.c_str(), &v4) != 0 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool SameAddress(const std::string& a, const std::string& b) {
    in_addr a4{}, b4{};
    if (inet_aton(a.c_str(), &a4) != 0 && inet_aton(b.c_str(), &b4) != 0) {
        return a4.s_addr == b4.s_addr;
    }
    in6_addr a6{}, b6{};
    if (inet_pton(AF_INET6, a.c_str(), &a6) == 1 && inet_pton(AF_INET6, b.c_str(), &b6) == 1) {
        return std::equal(a6.s6_addr, a6.s6_addr + 16, b6.s6_addr);
    }
    return Lowered(a) == b;
}

// A name a page elsewhere cannot make its own: an address, a loopback name,
// or the name the server was told to listen on.
bool IsOwnHost(const AccessSetup& setup, const std::string& host) {
    if (IsLoopbackHost(host) || host == "localhost" ||
        (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0)) {
        return true;
    }
    if (SameAddress(setup.listenHost, host)) return true;
    // Listening on one address, the server answers to that name and the loopback ones only. With
    // `wildcard` any address literal is accepted, without a check that the machine has it.
    if (!setup.wildcard) return false;
    return IsAddressLiteral(host) ||
           (!setup.machineName.empty() && host == Lowered(setup.machineName));
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Differences are gathered and not returned at once, so the time taken does not tell how
        // many leading characters were right.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// The value of the first cookie called `name`, as it stands after the first equals sign; spaces
// before a name are skipped, since browsers separate pairs with "; ".
std::optional<std::string> CookieValue(const std::string& cookies, const std::string& name) {
    size_t at = 0;
    while (at < cookies.size()) {
        size_t end = cookies.find(';', at);
        if (end == std::string::npos) end = cookies.size();
        std::string pair = cookies.substr(at, end - at);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
        at = end + 1;
    }
    return std::nullopt;
}

// Where the token exchange sends the browser on: the path asked for, only
// when it cannot lead off this server (another host as "//host", a
// backslash that some browsers read as a slash, an absolute address), and
// percent-encoded again, as the library has decoded it.
std::string PathOnThisServer(const std::string& path) {
    if (path.empty() || path[0] != '/' || (path.size() > 1 && path[1] == '/')) return "/";
    const std::string lowered = Lowered(path);
    // The path is decoded already, so an escape still found here was encoded twice, and one more
    // decoding would turn it into the backslash or second slash refused above.
    if (path.find('\\') != std::string::npos || lowered.find("%5c") != std::string::npos ||
        lowered.rfind("/%2f", 0) == 0) {
        return "/";
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // The percent sign is not among the characters kept, so a literal one goes out as %25. A
        // line feed becomes %0A and cannot end the Location header early.
        if (std::isalnum(byte) != 0 || std::string_view("/-._~!$&'()*+,;=:@").find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

AccessVerdict Refusal(int status, std::string message) {
    AccessVerdict verdict;
    verdict.status = status;
    verdict.message = std::move(message);
    return verdict;
}

}  // namespace

std::string TokenCookieName(int port) { return "logcore_token_" + std::to_string(port); }

bool IsLoopbackHost(const std::string& host) {
    if (Lowered(host) == "localhost") return true;
    in_addr v4{};
    if (inet_aton(host.c_str(), &v4) != 0) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // A mapped address carries its IPv4 bytes in the last four of the sixteen, so byte 12 is the
    // first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string NewToken() {
    std::random_device random;
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    // Eight draws of 16 bits, four digits each, make 32 characters. Only the low 16 bits are used,
    // the least an unsigned int is sure to have.
    for (int i = 0; i < 8; ++i) {
        const unsigned int bits = random();
        for (int shift = 0; shift < 16; shift += 4) token += kDigits[(bits >> shift) & 0xF];
    }
    return token;
}

AccessVerdict JudgeAccess(const AccessSetup& setup, const AccessRequest& request) {
    if (!request.host) return Refusal(400, "the request names no Host");
    const std::optional<std::string> host = HostName(*request.host);
    if (!host || !IsOwnHost(setup, *host)) {
        return Refusal(421, "this server does not answer for the host '" + *request.host + "'");
    }
    const bool api = request.path.rfind("/api/", 0) == 0;
    if (api && request.origin) {
        const std::string& origin = *request.origin;
        const size_t scheme = origin.find("://");
        if (scheme == std::string::npos ||
            Lowered(origin.substr(scheme + 3)) != Lowered(*request.host)) {
            return Refusal(403, "requests from the page of another origin are refused");
        }
    }
    // Browsers send "none" for what the user opened directly, such as a typed address. A client
    // that sends neither header passes both checks.
    if (api && request.fetchSite && *request.fetchSite != "same-origin" &&
        *request.fetchSite != "none") {
        return Refusal(403, "requests from the page of another site are refused");
    }
    if (setup.token.empty()) return {};

    // Marks a verdict as resting on the token; ScreenAccess counts failures and holds an address
    // back by these two flags.
    const auto judged = [](AccessVerdict verdict, bool wrong) {
        verdict.tokenJudged = true;
        verdict.tokenWrong = wrong;
        return verdict;
    };
    const std::string cookieName = TokenCookieName(setup.port);
    // A token in the query decides alone: a wrong one is refused even when the cookie is right.
    if (request.tokenParameter) {
        if (!ConstantTimeEqual(*request.tokenParameter, setup.token)) {
            return judged(Refusal(401, "the token in the address is not this server's"), true);
        }
        AccessVerdict verdict;
        verdict.status = 303;
        verdict.message = "the token is kept as a cookie";
        verdict.setCookie = cookieName + "=" + setup.token + "; Path=/; HttpOnly; SameSite=Strict" +
                            (setup.secure ? "; Secure" : "");
        verdict.location =
            PathOnThisServer(request.path) +
            (request.queryWithoutToken.empty() ? "" : "?" + request.queryWithoutToken);
        return judged(verdict, false);
    }
    // A wrong cookie does not end the matter, as the Authorization header may still hold the right
    // token. `given` remembers that something was offered, so a request with no token gets 401
    // without counting as a wrong guess.
    bool given = false;
    if (request.cookie) {
        const std::optional<std::string> value = CookieValue(*request.cookie, cookieName);
        if (value && ConstantTimeEqual(*value, setup.token)) return judged({}, false);
        given = given || value.has_value();
    }
    if (request.authorization && request.authorization->rfind("Bearer ", 0) == 0) {
        if (ConstantTimeEqual(request.authorization->substr(7), setup.token)) {
            return judged({}, false);
        }
        given = true;
    }
    return judged(Refusal(401,
                          "this server answers with its token only: open the address logcore "
                          "serve printed, or send Authorization: Bearer TOKEN"),
                  given);
}

}  // namespace logpi::viewer
