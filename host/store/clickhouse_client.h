// Statements to a ClickHouse server over its HTTP interface, the one both
// Debian's 18.16 and current releases speak: the statement in the query
// string, rows (an INSERT's) or nothing in the body, the answer's status
// and body back. A user's password goes by basic authentication, never in
// the address.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/store/store_address.h"

namespace httplib {
class Client;
}

namespace logpi::store {

struct StoreAnswer {
    int status = 0;     // HTTP status; 0: no answer (`error` says why)
    std::string body;   // the rows, or the server's own error text
    std::string error;  // why there was no answer
    bool ok() const { return status == 200; }
    // "the store answered 500: Code: 60, e.displayText() = ..." or "no answer from ...: why".
    std::string Describe(const StoreAddress& address) const;
};

class ClickHouseClient {
  public:
    explicit ClickHouseClient(StoreAddress address, std::string user = "",
                              std::string password = "");
    ~ClickHouseClient();
    ClickHouseClient(const ClickHouseClient&) = delete;
    ClickHouseClient& operator=(const ClickHouseClient&) = delete;

    const StoreAddress& address() const { return address_; }
    void SetTimeouts(int connectSeconds, int readSeconds);

    // Sends `sql` with `body` after it, in the address's database.
    StoreAnswer Send(const std::string& sql, const std::string& body = "");
    // Sends `sql`, a reading, and hands the answer's body to `receive` as it comes; a
    // false from `receive` ends the reading. The answer's body is left empty
    // on success, and holds the server's error otherwise.
    StoreAnswer Stream(const std::string& sql,
                       const std::function<bool(const char* data, size_t size)>& receive);

  private:
    std::string Target(const std::string& sql) const;

    StoreAddress address_;
    std::string user_, password_;
    std::unique_ptr<httplib::Client> client_;
};

// `text` as a ClickHouse string literal: quoted, with `\` and `'` escaped and
// every byte kept (a zero byte as \0).
std::string SqlString(const std::string& text);

}  // namespace logpi::store
