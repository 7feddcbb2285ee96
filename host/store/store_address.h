// Where the fleet's store is: a ClickHouse server's HTTP interface and the
// database the entries are in, as `--to` and `--store` take it:
// http://HOST[:PORT][/DATABASE] (https too).
#pragma once

#include <string>

namespace logpi::store {

struct StoreAddress {
    std::string scheme = "http";
    std::string host;
    int port = 8123;
    std::string database = "logpi";

    // "http://HOST:PORT", as the HTTP client takes it.
    std::string origin() const;
};

// Throws std::invalid_argument with what is wrong ("no host", "PORT is no
// port", "DATABASE is no database name") for anything else; a database
// given in `database` (`--database`) overrides the address's.
StoreAddress ParseStoreAddress(const std::string& text, const std::string& database = "");

// A name ClickHouse takes unquoted: [A-Za-z_][A-Za-z0-9_]*.
bool IsPlainName(const std::string& name);

}  // namespace logpi::store
