/*
 * Sends SQL statements over HTTP through one kept-alive httplib client and turns each outcome into
 * a StoreAnswer. Send posts a body and returns the whole reply, while Stream passes a successful
 * reply on piece by piece and keeps only an error's text. Both put the statement in the query
 * string through Target, and a status of 0 means that no reply came.
 */
#include "host/store/clickhouse_client.h"

#include <httplib.h>

#include <utility>

namespace logpi::store {

std::string StoreAnswer::Describe(const StoreAddress& address) const {
    if (status == 0) return "no answer from " + address.origin() + ": " + error;
    // At most 400 bytes of the server's text go into the message, without the line feeds and
    // spaces at their end.
    std::string said = body.substr(0, 400);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    return "the store at " + address.origin() + " answered " + std::to_string(status) +
           (said.empty() ? "" : ": " + said);
}

ClickHouseClient::ClickHouseClient(StoreAddress address, std::string user, std::string password)
    : address_(std::move(address)),
      user_(std::move(user)),
      password_(std::move(password)),
      client_(std::make_unique<httplib::Client>(address_.origin())) {
    client_->set_keep_alive(true);
    // Headers and body go in separate writes: without it the body waits out
    // a delayed ACK, 40 ms a statement.
    client_->set_tcp_nodelay(true);
    if (!user_.empty()) client_->set_basic_auth(user_, password_);
    // Five seconds to connect; 300 for each read or write, as SetTimeouts uses its second value
    // for both.
    SetTimeouts(5, 300);
}

ClickHouseClient::~ClickHouseClient() = default;

void ClickHouseClient::SetTimeouts(int connectSeconds, int readSeconds) {
    client_->set_connection_timeout(connectSeconds);
    client_->set_read_timeout(readSeconds);
    client_->set_write_timeout(readSeconds);
}

std::string ClickHouseClient::Target(const std::string& sql) const {
    return "/?database=" + address_.database +
           "&query=" + httplib::detail::encode_query_param(sql);
}

StoreAnswer ClickHouseClient::Send(const std::string& sql, const std::string& body) {
    StoreAnswer answer;
    const auto result = client_->Post(Target(sql), body, "application/octet-stream");
    if (!result) {
        answer.error = httplib::to_string(result.error());
        return answer;
    }
    answer.status = result->status;
    answer.body = std::move(result->body);
    return answer;
}

StoreAnswer ClickHouseClient::Stream(
    const std::string& sql, const std::function<bool(const char* data, size_t size)>& receive) {
    StoreAnswer answer;
    int status = 0;
    // A GET, which the server runs read-only.
    const auto result = client_->Get(
        Target(sql),
        [&](const httplib::Response& response) {
            // Runs before the first piece of the body, so the receiver below already knows whether
            // it gets rows or an error text.
            status = response.status;
            return true;
        },
        [&](const char* data, size_t size) {
            if (status != 200) {
                answer.body.append(data, size);
                // False stops the transfer, which bounds an error text once it reaches 64 KiB.
                return answer.body.size() < 65536;
            }
            return receive(data, size);
        });
    answer.status = status;
    // A receiver that returns false also leaves the result without a response. The status is set
    // by then, so such an ending is not reported as a missing answer.
    if (!result && status == 0) answer.error = httplib::to_string(result.error());
    return answer;
}

// Turns it's into 'it\'s'.
std::string SqlString(const std::string& text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (const char c : text) {
        if (c == '\\' || c == '\'') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\0') {
            quoted += "\\0";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

}  // namespace logpi::store
