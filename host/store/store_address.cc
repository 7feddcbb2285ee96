#include "host/store/store_address.h"

#include <stdexcept>

namespace logpi::store {

std::string StoreAddress::origin() const {
    return scheme + "://" + host + ":" + std::to_string(port);
}

// A letter or underscore first, then digits too, at most 64 bytes: such a name can stand unquoted
// in a statement, as PruneOlderThan puts it there.
bool IsPlainName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

StoreAddress ParseStoreAddress(const std::string& text, const std::string& database) {
    StoreAddress address;
    std::string rest;
    if (text.rfind("http://", 0) == 0) {
        rest = text.substr(7);
    } else if (text.rfind("https://", 0) == 0) {
        address.scheme = "https";
        address.port = 8443;
        rest = text.substr(8);
    } else {
        throw std::invalid_argument("'" + text + "' is no http:// or https:// address");
    }
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (authority.find('@') != std::string::npos) {
        throw std::invalid_argument("'" + text +
                                    "' holds a user: give it with --user and --password-file");
    }
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        authority.resize(colon);
        size_t used = 0;
        int number = 0;
        try {
            number = std::stoi(port, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        // `used` catches trailing characters, as in "81x" where only two are read; a failed
        // conversion sets it to 0 and ends here as well.
        if (port.empty() || used != port.size() || number < 1 || number > 65535) {
            throw std::invalid_argument("'" + port + "' is no port");
        }
        address.port = number;
    }
    if (authority.empty()) throw std::invalid_argument("'" + text + "' names no host");
    address.host = authority;
    // A database given explicitly wins over the one in the path; when both are empty the
    // StoreAddress default stays.
    const std::string& name = database.empty() ? path : database;
    if (!name.empty()) {
        if (!IsPlainName(name)) throw std::invalid_argument("'" + name + "' is no database name");
        address.database = name;
    }
    return address;
}

}  // namespace logpi::store
