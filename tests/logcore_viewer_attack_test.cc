// logcore serve against a hostile network and a hostile page: each test is
// one attack, from loopback, on a server this test starts and stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/logcore/session.h"
#include "host/viewer/access_policy.h"
#include "host/viewer/date_cache.h"
#include "host/viewer/viewer_server.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using testing::Slowdown;

// Counts on the steady clock, so a change of the wall clock during a test cannot bend a measured
// time. Fractions of a millisecond are kept for the tighter bounds.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One blocking TCP connection to loopback that sends raw bytes, so a test can write heads no HTTP
// library would produce. Whatever arrives gathers in `received_`; ReadUntil appends to it, and
// NextAnswer takes whole answers off its front. The object owns its descriptor, hence no copies.
class Client {
  public:
    // A failed connect does not throw; it only leaves `connected_` false, which a test has to ask
    // for. Later reads then end without data and StatusOf gives -1.
    explicit Client(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // kill the test process. True means that one send took all the bytes; the rest of a short send
    // is not retried.
    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Reads until `done` holds, the peer closes, or `seconds` pass.
    const std::string& ReadUntil(const std::function<bool(const std::string&)>& done,
                                 double seconds = 5) {
        // The end is fixed once, before the loop, so a peer that trickles bytes cannot stretch the
        // wait.
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        // `done` is asked before the first poll, so bytes left over from an earlier read can
        // satisfy it without waiting.
        while (!done(received_)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            // The cast cuts to whole milliseconds, so less than one remaining counts as none. This
            // also keeps a negative timeout, which would wait forever, away from poll.
            if (left <= 0) break;
            pollfd readable{fd_, POLLIN, 0};
            // A timeout or a poll error ends the read but leaves `closed_` false; only recv can
            // tell that the peer has gone.
            if (poll(&readable, 1, static_cast<int>(left)) <= 0) break;
            char buffer[16384];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative result an error such as a reset. Both count
            // as closed, and the bytes gathered before stay readable.
            if (got <= 0) {
                closed_ = true;
                break;
            }
            received_.append(buffer, static_cast<size_t>(got));
        }
        // The reference is to the member itself: later reads grow it, NextAnswer shortens it, and
        // it dies with the Client.
        return received_;
    }
    // The condition never holds, so this returns only at the close or the timeout. On a connection
    // the server keeps open it costs the full `seconds`.
    const std::string& ReadAll(double seconds = 5) {
        return ReadUntil([](const std::string&) { return false; }, seconds);
    }
    // Reads one whole answer of known length off the front of what came.
    std::string NextAnswer(double seconds = 5) {
        // An answer is whole once its head and as many body bytes as Content-Length states have
        // come. An answer without that field runs into the timeout or the close.
        const auto whole = [&](const std::string& got) { return AnswerLength(got) > 0; };
        ReadUntil(whole, seconds);
        const size_t length = AnswerLength(received_);
        // Empty on a timeout, a close or a missing Content-Length. StatusOf turns that into -1, so
        // the caller's expectation fails instead of anything throwing.
        if (length == 0) return {};
        std::string answer = received_.substr(0, length);
        // Only the answer returned is removed; the start of the next pipelined one may already be
        // behind it and must stay.
        received_.erase(0, length);
        return answer;
    }
    bool closed() const { return closed_; }

  private:
    // Length of the first answer, head and body, or 0 while it is incomplete or its length
    // unknown. For "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" the head ends at 34, so the
    // answer is whole at 34 + 4 + 5 = 43 bytes.
    static size_t AnswerLength(const std::string& got) {
        const size_t end = got.find("\r\n\r\n");
        if (end == std::string::npos) return 0;
        // The line breaks on both sides make this match a whole field, not the tail of a longer
        // name. Field names ignore case, hence icase.
        static const std::regex kLength("\r\nContent-Length: (\\d+)\r\n", std::regex::icase);
        std::smatch match;
        // Two bytes past `end` keep the line break of the last field, which the pattern needs if
        // Content-Length comes last. Leaving out the body keeps text in it from being taken for a
        // field.
        const std::string head = got.substr(0, end + 2);
        if (!std::regex_search(head, match, kLength)) return 0;
        const size_t length = end + 4 + std::stoul(match[1]);
        return got.size() >= length ? length : 0;
    }

    int fd_;
    bool connected_ = false;
    // Set only when a read meets the close, so a test has to read before it asks.
    bool closed_ = false;
    // Bytes that came and that NextAnswer has not yet taken.
    std::string received_;
};

// "HTTP/1.1 " is nine characters, so the status stands at 9 to 11. Anything shorter or with
// another start, the empty string included, gives -1, which no test expects.
int StatusOf(const std::string& answer) {
    return answer.size() > 12 && answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3))
                                                                   : -1;
}

// Splits at the first blank line. Without one the result is empty, so a test that looks for text
// to be absent should check the status as well.
std::string BodyOf(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// Each line in `fields` must bring its own line break, since the one added here ends the head.
// Whatever a test appends to the result is therefore a body or the next pipelined request.
std::string Get(const std::string& target, const std::string& fields = "Host: 127.0.0.1\r\n") {
    return "GET " + target + " HTTP/1.1\r\n" + fields + "\r\n";
}

testing::ChildSetup ServeWith(std::vector<std::string> arguments) {
    testing::ChildSetup setup;
    setup.arguments = std::move(arguments);
    return setup;
}

// A day of a small device, in a folder of its own.
class AttackTest : public ::testing::Test {
  protected:
    // Writes 200 entries from 10:10:10 to 10:13:59. Minutes and seconds start at 10 to have two
    // digits without padding. The seconds wrap every 50 entries and the minutes advance every 60,
    // so the stamps do not rise throughout: entry 49 has 10:10:59 and entry 50 has 10:10:10. The
    // word "carrier" is the marker by which tests see whether entries got out.
    void SetUp() override {
        ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
        std::string day;
        for (int i = 0; i < 200; ++i) {
            day += "TM=10:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) +
                   ";LV=50;PI=10000;TX=carrier lost " + std::to_string(i) + "\n";
        }
        testing::WriteFile(logs_ + "20250101.txt", day);
    }

    // A server in this process, for limits a test sets.
    int StartInProcess(viewer::ServerLimits limits = {}, std::string token = {}) {
        viewer::ViewerSetup setup;
        setup.folders = {{"device", logs_}};
        server_ = std::make_unique<viewer::ViewerServer>(std::move(setup), limits, token);
        // Port 0 lets the system choose a free one, so tests can run beside each other. Bind comes
        // before the thread starts because its result is the port the caller connects to.
        const int port = server_->Bind({"127.0.0.1", 0});
        // Run occupies this thread until TearDown calls Stop and joins it. A thread still joinable
        // at its destruction would terminate the whole test program.
        running_ = std::thread([this] { server_->Run(); });
        return port;
    }

    // logcore serve as a person starts it; its port, read from what it prints.
    int StartChild(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {"serve", "-D", logs_, "--listen", "127.0.0.1:0"};
        // Extra arguments go last, after the folder and the listening address.
        arguments.insert(arguments.end(), more.begin(), more.end());
        child_ = std::make_unique<testing::LogcoreChild>(ServeWith(arguments));
        return PortOf(*child_);
    }

    static int PortOf(testing::LogcoreChild& child) {
        static const std::regex kListening("listening on http://[^:]+:(\\d+)/");
        child.ReadUntil([](const std::string& out) { return std::regex_search(out, kListening); },
                        10 * Slowdown());
        std::smatch match;
        if (!std::regex_search(child.out(), match, kListening)) return -1;
        return std::stoi(match[1]);
    }

    // Stop has to come before join, or join would wait on a server that is still running. Tests
    // that end `child_` themselves reset it, so it is skipped here.
    void TearDown() override {
        if (server_) {
            server_->Stop();
            running_.join();
        }
        if (child_) {
            child_->Signal(SIGTERM);
            child_->Wait(10 * Slowdown());
        }
    }

    // The stamps in the files carry no zone, so the zone is pinned to give them fixed epoch times:
    // in Berlin 2 January 2025 starts at 1735772400. Declared first, it is set before the other
    // members exist and restored after they are gone.
    testing::ScopedTimeZone zone_{"Europe/Berlin"};
    testing::ScratchDirectory scratch_;
    // Built from `scratch_`, which therefore has to be declared before it. The slash at the end
    // lets tests append a file name directly.
    std::string logs_ = scratch_ / "logs/";
    std::unique_ptr<viewer::ViewerServer> server_;
    std::thread running_;
    std::unique_ptr<testing::LogcoreChild> child_;
};

TEST_F(AttackTest, OnlyTheServersOwnNamesAreAnswered) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    const std::string at = ":" + std::to_string(port);
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"127.0.0.1" + at, 200},
        {"localhost" + at, 200},
        {"LocalHost.", 200},
        {"[::1]" + at, 200},
        {"127.1", 200},
        {"viewer.localhost" + at, 200},
        // DNS rebinding: a name of the attacker's that leads here.
        {"rebind.attacker.example" + at, 421},
        {"127.0.0.1.nip.io" + at, 421},
        {"localhost.attacker.example", 421},
        {"10.1.2.3" + at, 421},
        {"127.0.0.1:port", 421},
    };
    for (const auto& c : cases) {
        Client client(port);
        ASSERT_TRUE(client.connected());
        client.Send(Get("/api/entries?limit=1", "Host: " + c.host + "\r\n"));
        const std::string answer = client.NextAnswer();
        EXPECT_EQ(StatusOf(answer), c.status) << c.host << "\n" << answer;
        // A refusal must also not carry the entries in its body.
        if (c.status != 200) {
            EXPECT_EQ(BodyOf(answer).find("carrier"), std::string::npos);
        }
    }
    // HTTP/1.1 requires a Host, so leaving it out is a malformed request, 400, and not a wrong
    // name, 421.
    Client nameless(port);
    nameless.Send("GET /api/info HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusOf(nameless.NextAnswer()), 400);
}

TEST_F(AttackTest, ApiRequestsFromAnotherOriginAreRefused) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    const std::string self = "127.0.0.1:" + std::to_string(port);
    const struct {
        std::string target;
        std::string fields;
        int status;
    } cases[] = {
        {"/api/info", "Origin: http://" + self, 200},
        {"/api/info", "Sec-Fetch-Site: same-origin", 200},
        {"/api/info", "Sec-Fetch-Site: none", 200},
        {"/api/entries", "Origin: http://evil.example", 403},
        {"/api/entries", "Origin: null", 403},
        {"/api/entries", "Origin: http://127.0.0.1:1", 403},
        {"/api/entries", "Sec-Fetch-Site: cross-site", 403},
        {"/api/entries", "Sec-Fetch-Site: same-site", 403},
        // The page itself may be linked from anywhere; what it shows comes from the API.
        {"/", "Sec-Fetch-Site: cross-site", 200},
    };
    for (const auto& c : cases) {
        Client client(port);
        client.Send(Get(c.target, "Host: " + self + "\r\n" + c.fields + "\r\n"));
        const std::string answer = client.NextAnswer();
        EXPECT_EQ(StatusOf(answer), c.status) << c.target << " " << c.fields;
        if (c.status == 403) {
            EXPECT_EQ(BodyOf(answer).find("carrier"), std::string::npos);
        }
    }
}

TEST_F(AttackTest, ATokenIsExchangedForACookieAndRequiredAfter) {
    const std::string token = viewer::NewToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_NE(viewer::NewToken(), token);
    const int port = StartInProcess({}, token);
    // Every question gets a new connection, so access can come only from the fields sent and not
    // from an earlier request.
    const auto ask = [&](const std::string& target, const std::string& fields) {
        Client client(port);
        client.Send(Get(target, "Host: 127.0.0.1\r\n" + fields));
        return client.NextAnswer();
    };
    EXPECT_EQ(StatusOf(ask("/api/info", "")), 401);
    EXPECT_EQ(StatusOf(ask("/", "")), 401);
    // One character short here, one too many in the cookie below: a token has to match in full,
    // not by its start or end.
    EXPECT_EQ(StatusOf(ask("/?token=" + token.substr(1), "")), 401);
    // Browsers share cookies between the ports of a host, so the name is asked for by port.
    const std::string cookie = viewer::TokenCookieName(port);
    EXPECT_EQ(StatusOf(ask("/api/info", "Cookie: " + cookie + "=" + token + "x\r\n")), 401);

    // The 303 must move the token out of the address and keep the rest of the query:
    // `/?token=...&since=-2h` leads to `/?since=-2h`.
    const std::string exchange = ask("/?token=" + token + "&since=-2h", "");
    EXPECT_EQ(StatusOf(exchange), 303);
    // The line break right after SameSite=Strict is part of the check: over plain HTTP there must
    // be no Secure attribute, which the TLS test expects.
    EXPECT_NE(exchange.find("Set-Cookie: " + cookie + "=" + token +
                            "; Path=/; HttpOnly; SameSite=Strict\r\n"),
              std::string::npos)
        << exchange;
    EXPECT_NE(exchange.find("Location: /?since=-2h\r\n"), std::string::npos) << exchange;

    // The cookie stands second, so the server has to go through the list and not just look at its
    // start.
    EXPECT_EQ(StatusOf(ask("/api/info", "Cookie: a=b; " + cookie + "=" + token + "\r\n")), 200);
    EXPECT_EQ(StatusOf(ask("/api/info", "Authorization: Bearer " + token + "\r\n")), 200);
}

TEST_F(AttackTest, SlowClientsLeaveTheInfoFast) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    // Connections that never finish their heads, and some that say nothing.
    std::vector<std::unique_ptr<Client>> slow;
    // Even numbers send half a head, odd ones nothing, so 32 connections of each kind are open at
    // once.
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(slow.back()->connected());
        if (i % 2 == 0) slow.back()->Send("GET /api/entries HTTP/1.1\r\nHost: 127");
    }
    // Gives the server time to accept them all before anything is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        Client client(port);
        client.Send(Get("/api/info"));
        // The answer may take 10 s, far more than the bound below, so a slow one still shows up as
        // a time and not only as a missing status.
        EXPECT_EQ(StatusOf(client.NextAnswer(10)), 200);
        EXPECT_LT(MillisecondsSince(start), 100 * Slowdown());
    }
}

TEST_F(AttackTest, AHeadThatDoesNotArriveInTimeEndsItsConnection) {
    viewer::ServerLimits limits;
    limits.headSeconds = 1;
    const int port = StartInProcess(limits);
    Client dribbling(port);
    // The blank line that would end the head is left out here and in all that follows.
    dribbling.Send("GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const auto start = Clock::now();
    // A field now and then, each well within any read timeout.
    for (int i = 0; i < 30 && !dribbling.closed(); ++i) {
        dribbling.Send("X-" + std::to_string(i) + ": a\r\n");
        // Sets the pace as well as watching for an answer: each round waits up to 0.1 s, so thirty
        // take about 3 s. A deadline renewed by every field would let them all pass unanswered;
        // one counted from the start ends the loop after about 1 s.
        dribbling.ReadUntil([](const std::string& got) { return !got.empty(); }, 0.1);
    }
    EXPECT_EQ(StatusOf(dribbling.ReadAll(5)), 408);
    EXPECT_LT(MillisecondsSince(start), 3000 * Slowdown());
}

TEST_F(AttackTest, HeadsBeyondTheirLimitsAreRefused) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    std::string manyFields, longField(20000, 'a');
    // Each field is tiny, but together they make about 109 KB, so this case tests the head as a
    // whole and `longField` a single line.
    for (int i = 0; i < 10000; ++i) manyFields += "X-" + std::to_string(i) + ": a\r\n";
    // The status tells which limit was met: 431 for fields, 414 for the request line, 413 for the
    // body, 400 for a malformed head. The zero byte needs its string built with a length, 17 bytes
    // of Host line and 8 of the X field, as a plain literal would end at the zero.
    const struct {
        const char* name;
        std::string request;
        int status;
    } cases[] = {
        {"ten thousand fields", Get("/api/info", "Host: 127.0.0.1\r\n" + manyFields), 431},
        {"a field of 20 KB", Get("/api/info", "Host: 127.0.0.1\r\nX: " + longField + "\r\n"), 431},
        {"a line of 20 KB", Get("/api/info?" + longField), 414},
        {"two Hosts", Get("/api/info", "Host: 127.0.0.1\r\nHost: 127.0.0.1\r\n"), 400},
        {"a chunked body", Get("/api/info", "Host: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"),
         400},
        {"a body of a megabyte", Get("/api/info", "Host: 127.0.0.1\r\nContent-Length: 1048576\r\n"),
         413},
        {"a zero byte", Get("/api/info", std::string("Host: 127.0.0.1\r\nX: a\0b\r\n", 25)), 400},
    };
    for (const auto& c : cases) {
        Client client(port);
        // The result of Send is left unused, since the server may refuse and close before it has
        // taken all of a long request.
        client.Send(c.request);
        const std::string& answer = client.ReadAll(5 * Slowdown());
        EXPECT_EQ(StatusOf(answer), c.status) << c.name;
        // After a refusal the connection has to end: bytes still on their way could otherwise be
        // read as the next request.
        EXPECT_TRUE(client.closed()) << c.name;
    }
    Client after(port);
    after.Send(Get("/api/info"));
    EXPECT_EQ(StatusOf(after.NextAnswer()), 200);
}

TEST_F(AttackTest, HttpIsDoneRight) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    {
        SCOPED_TRACE("pipelined requests, answered in order");
        Client client(port);
        // All three go out in one send. The 404 in the middle must not end the connection or shift
        // the answers after it.
        client.Send(Get("/api/info") + Get("/nothing-here") + Get("/api/modules"));
        EXPECT_EQ(StatusOf(client.NextAnswer()), 200);
        EXPECT_EQ(StatusOf(client.NextAnswer()), 404);
        const std::string modules = client.NextAnswer();
        EXPECT_EQ(StatusOf(modules), 200);
        EXPECT_NE(modules.find("\"modules\""), std::string::npos);
    }
    {
        SCOPED_TRACE("a body on a GET is read and dropped, not taken as a request");
        // The body is itself a complete request. A server that ignored Content-Length would answer
        // it between the other two, and its entries would show.
        const std::string hidden = Get("/api/entries?limit=1");
        Client client(port);
        client.Send(Get("/api/info", "Host: 127.0.0.1\r\nContent-Length: " +
                                         std::to_string(hidden.size()) + "\r\n") +
                    hidden + Get("/api/modules"));
        EXPECT_EQ(StatusOf(client.NextAnswer()), 200);
        const std::string next = client.NextAnswer();
        EXPECT_NE(next.find("\"modules\""), std::string::npos) << next;
        // Covers what is left after the second answer plus 0.3 s more, so a late third answer with
        // entries is caught too.
        EXPECT_EQ(client.ReadAll(0.3).find("carrier"), std::string::npos);
    }
    {
        SCOPED_TRACE("a Range is ignored: the whole body");
        Client whole(port);
        // Connection: close lets ReadAll end with the answer instead of waiting out its time.
        whole.Send(Get("/api/entries?format=raw", "Host: 127.0.0.1\r\nConnection: close\r\n"));
        const std::string expected = BodyOf(whole.ReadAll());
        Client ranged(port);
        // 101 overlapping ranges, each the whole file; honouring them would multiply the answer by
        // as much.
        std::string ranges = "bytes=0-";
        for (int i = 0; i < 100; ++i) ranges += ",0-";
        ranged.Send(Get("/api/entries?format=raw",
                        "Host: 127.0.0.1\r\nConnection: close\r\nRange: " + ranges + "\r\n"));
        const std::string& answer = ranged.ReadAll();
        EXPECT_EQ(StatusOf(answer), 200);
        EXPECT_EQ(answer.find("Content-Range"), std::string::npos);
        // Makes sure the answer used for comparison has its last entry, so that two empty bodies
        // cannot pass as equal.
        EXPECT_NE(expected.find("carrier lost 199"), std::string::npos);
        EXPECT_EQ(BodyOf(answer).size(), expected.size());
    }
    {
        SCOPED_TRACE("a zero byte in a parameter is refused, naming it");
        // Cut at the zero byte, the first pattern would be a harmless "a" and the second value
        // empty. A 400 shows that the value was looked at in full.
        for (const char* target : {"/api/entries?grep=a%00(", "/api/entries?since=%00"}) {
            Client client(port);
            client.Send(Get(target));
            const std::string answer = client.NextAnswer();
            EXPECT_EQ(StatusOf(answer), 400) << target;
            const Json error = Json::parse(BodyOf(answer));
            EXPECT_EQ(error["parameter"],
                      std::string(target).find("grep") != std::string::npos ? "grep" : "since");
        }
    }
}

// Resident memory of a process, in KiB.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The number follows the six characters of the name; stol skips the blanks before it and
        // stops at the unit. If the process has gone or the line is missing, the result is -1.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(AttackTest, PatternsThatExplodeElsewhereCostLittle) {
    // Lines of 60 KB on which a backtracking matcher spends minutes on (a+)+b.
    std::string day;
    // None of the lines contains a b, so the pattern below fails on each, the case in which
    // backtracking tries every split of the a's.
    for (int i = 0; i < 4; ++i) day += "TM=09:00:0" + std::to_string(i) + ";LV=50;PI=10000;TX=" +
                                       std::string(60000, 'a') + "\n";
    testing::WriteFile(logs_ + "20250102.txt", day);
    const int port = StartChild();
    ASSERT_GT(port, 0);
    ASSERT_NE(child_->pid(), 0);
    // Taken once the server is up but before any pattern, so the difference at the end is what the
    // requests left behind.
    const long before = ResidentKiB(child_->pid());
    {
        SCOPED_TRACE("a pattern beyond the memory budget is a 400 naming it, at once");
        for (int i = 0; i < 4; ++i) {
            const auto start = Clock::now();
            Client client(port);
            // Decodes to `(a{10000}){10000}`, a hundred million repetitions written out. The size
            // has to be noticed while the pattern is built, before any entry is read.
            client.Send(Get("/api/entries?grep=%28a%7B10000%7D%29%7B10000%7D"));
            const std::string answer = client.NextAnswer(10 * Slowdown());
            EXPECT_EQ(StatusOf(answer), 400);
            EXPECT_EQ(Json::parse(BodyOf(answer))["parameter"], "grep");
            EXPECT_LT(MillisecondsSince(start), 1000 * Slowdown());
        }
    }
    {
        SCOPED_TRACE("a pattern that backtracks elsewhere runs in linear time beside the info");
        Client redos(port);
        // The pattern is `(a+)+b`, and the span, 1 and 2 January in UTC, takes in the long lines.
        // The answer is not read until the info requests below are through, so they run beside it.
        redos.Send(Get("/api/entries?since=1735689600&until=1735862399&grep=%28a%2B%29%2Bb"));
        for (int i = 0; i < 3; ++i) {
            const auto start = Clock::now();
            Client client(port);
            client.Send(Get("/api/info"));
            EXPECT_EQ(StatusOf(client.NextAnswer(10)), 200);
            EXPECT_LT(MillisecondsSince(start), 100 * Slowdown());
        }
        EXPECT_EQ(StatusOf(redos.NextAnswer(10 * Slowdown())), 200);
    }
    // 64 MiB, counted in KiB. The figure is what is resident at this moment, not the peak during
    // the requests.
    EXPECT_LT(ResidentKiB(child_->pid()) - before, 64 * 1024);
}

TEST_F(AttackTest, TheSecondRequestOnAConnectionIsNotHeldUp) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    Client client(port);
    // The first exchange stays out of the measurement, so connecting and starting up do not count.
    client.Send(Get("/api/info"));
    ASSERT_EQ(StatusOf(client.NextAnswer()), 200);
    // The median of a few: a delayed acknowledgement holds up every one of them.
    std::vector<double> took;
    for (int i = 0; i < 7; ++i) {
        const auto start = Clock::now();
        client.Send(Get(i % 2 == 0 ? "/api/info" : "/api/modules"));
        ASSERT_EQ(StatusOf(client.NextAnswer()), 200);
        took.push_back(MillisecondsSince(start));
    }
    std::sort(took.begin(), took.end());
    // Of seven sorted times the fourth is the median, so up to three stragglers do no harm. A
    // delayed acknowledgement costs around 40 ms on Linux, well over this bound.
    EXPECT_LT(took[took.size() / 2], 5 * Slowdown()) << "slowest " << took.back() << " ms";
}

// Each of `count` clients, all at once, connects, asks for `target` and
// reads the answer to its end: the time each took, in milliseconds.
std::vector<double> LatenciesOfABurst(int port, const std::string& target, size_t count) {
    // A client goes from connecting to `sent` to finished; `took` stays negative until the last
    // step and so marks those still to be polled.
    struct Burst {
        int fd = -1;
        bool sent = false;
        std::string received;
        double took = -1;
    };
    std::vector<Burst> clients;
    const auto start = Clock::now();
    for (size_t i = 0; i < count; ++i) {
        // Non-blocking, so that one thread can have all the connects under way at once. Connect
        // then normally reports that it is in progress, which is why its result is not checked;
        // poll shows when the socket is writable.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        Burst client;
        client.fd = fd;
        clients.push_back(client);
    }
    const std::string request = Get(target, "Host: 127.0.0.1\r\nConnection: close\r\n");
    size_t done = 0;
    // A cap of 20 s on the whole burst, so a server that stops answering cannot hang the test.
    while (done < count && MillisecondsSince(start) < 20000) {
        std::vector<pollfd> waiting;
        for (const Burst& client : clients) {
            // Finished clients are left out: a socket at its end stays readable, and poll would
            // return at once every time.
            if (client.took < 0) {
                waiting.push_back(
                    {client.fd, static_cast<short>(client.sent ? POLLIN : POLLOUT), 0});
            }
        }
        if (poll(waiting.data(), waiting.size(), 1000) <= 0) continue;
        for (const pollfd& ready : waiting) {
            if (ready.revents == 0) continue;
            // Descriptors are closed only after the loop, so each belongs to one client. The
            // vector no longer grows here, which keeps the reference valid.
            Burst& client = *std::find_if(clients.begin(), clients.end(),
                                          [&](const Burst& b) { return b.fd == ready.fd; });
            if (!client.sent) {
                client.sent = send(client.fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(request.size());
                continue;
            }
            char buffer[65536];
            const ssize_t got = recv(client.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                client.received.append(buffer, static_cast<size_t>(got));
                continue;
            }
            // The request asked for a close, so the end of the stream is the end of the answer.
            // Time counts from the common start, waiting for a turn included. Any status but 200
            // becomes 1e9, which sorts last and breaks every bound.
            client.took = StatusOf(client.received) == 200 ? MillisecondsSince(start) : 1e9;
            ++done;
        }
    }
    std::vector<double> latencies;
    for (const Burst& client : clients) {
        close(client.fd);
        // Clients unanswered at the cap get the same 1e9, so they cannot drop out of the figures
        // unnoticed.
        latencies.push_back(client.took < 0 ? 1e9 : client.took);
    }
    // Callers pick percentiles by index and rely on this order.
    std::sort(latencies.begin(), latencies.end());
    return latencies;
}

TEST_F(AttackTest, ACrowdOfClientsAtOnceIsAnsweredQuickly) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    const std::string page = "/api/entries?limit=20";
    // One answered request beforehand keeps the costs of the very first one out of the burst.
    Client warm(port);
    warm.Send(Get(page));
    ASSERT_EQ(StatusOf(warm.NextAnswer()), 200);
    const std::vector<double> latencies = LatenciesOfABurst(port, page, 128);
    // Every client answered, none held until a deadline or turned away; how
    // fast is bench/viewer-load.sh's to say, on a machine it has to itself.
    const double p99 = latencies[latencies.size() * 99 / 100];
    EXPECT_LT(p99, 1000 * Slowdown()) << "slowest " << latencies.back() << " ms";
}

TEST_F(AttackTest, TheConnectionsOfOneAddressAreCapped) {
    viewer::ServerLimits limits;
    limits.connectionsPerAddress = 4;
    const int port = StartInProcess(limits);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Client>(port));
        held.back()->Send(Get("/api/info"));
        // Waiting for the answer proves that the server has admitted the connection. It then stays
        // open, so all four count when the fifth arrives.
        ASSERT_EQ(StatusOf(held.back()->NextAnswer()), 200);
    }
    Client refused(port);
    refused.Send(Get("/api/info"));
    const std::string& answer = refused.ReadAll();
    EXPECT_EQ(StatusOf(answer), 503);
    EXPECT_NE(answer.find("too many connections from 127.0.0.1"), std::string::npos);
    // Destroying the Client closes its socket and frees one place.
    held.pop_back();
    bool admitted = false;
    // The server learns of that close in its own time, so the test tries up to 50 times, 50 ms
    // apart. A refused client closes at the end of its round and does not take up the free place
    // itself.
    for (int attempt = 0; attempt < 50 && !admitted; ++attempt) {
        Client again(port);
        again.Send(Get("/api/info"));
        admitted = StatusOf(again.NextAnswer()) == 200;
        if (!admitted) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(admitted);
}

TEST_F(AttackTest, WorkBeyondItsDeadlineIsA503) {
    // A day long enough that reading it takes longer than the deadline.
    std::string day;
    // 200,000 lines of at most 57 bytes are about 11.4 MB, so the 12 MiB reserved here hold them
    // without growing.
    day.reserve(12 << 20);
    char line[96];
    for (int i = 0; i < 200000; ++i) {
        // Spreads the entries over the day with all parts in range: the last, 199999, is stamped
        // 12:29:19.
        std::snprintf(line, sizeof line,
                      "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=entry %d of a long day\n",
                      i / 16000 % 24, i / 267 % 60, i % 60, i);
        day += line;
    }
    testing::WriteFile(logs_ + "20250103.txt", day);
    viewer::ServerLimits limits;
    // One millisecond is what the answer later spells as "0.001 s".
    limits.workMilliseconds = 1;
    const int port = StartInProcess(limits);
    Client slow(port);
    const auto start = Clock::now();
    // A pattern with no literal start, which every line must be matched against.
    slow.Send(Get("/api/entries?grep=%5B0-9%5D%2B%20of%20a%20short%20day"));
    const std::string answer = slow.NextAnswer(30 * Slowdown());
    const double took = MillisecondsSince(start);
    EXPECT_EQ(StatusOf(answer), 503) << answer;
    EXPECT_NE(BodyOf(answer).find("longer than 0.001 s"), std::string::npos) << answer;
    // The reading stops at its next document, well before its end.
    EXPECT_LT(took, 500 * Slowdown());
}

TEST_F(AttackTest, TheSecondServerOnAPortFails) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    // Asks for the very port the first server holds. It has to fail with a message naming the
    // address, not share the port, which would split the connections between the two.
    const testing::ChildRun second = testing::RunLogcore(
        {"serve", "-D", logs_, "--listen", "127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("127.0.0.1:" + std::to_string(port) + " is in use"),
              std::string::npos)
        << second.err;
    // The first still has every connection.
    for (int i = 0; i < 10; ++i) {
        Client client(port);
        client.Send(Get("/api/info"));
        EXPECT_EQ(StatusOf(client.NextAnswer()), 200);
    }
}

TEST_F(AttackTest, OnlyAnAddressBeyondLoopbackIsSaidToBeReachable) {
    // The first two are other spellings of the third: 127.1 fills in the zeros, and 2130706433 is
    // 127 * 2^24 + 1. The check has to go by the address and not by the text.
    for (const char* host : {"127.1", "2130706433", "127.0.0.1", "localhost"}) {
        // A child of its own for each host, kept out of `child_`, so it is ended here and not in
        // TearDown.
        testing::LogcoreChild child(
            ServeWith({"serve", "-D", logs_, "--listen", std::string(host) + ":0"}));
        EXPECT_GT(PortOf(child), 0) << host;
        child.Signal(SIGTERM);
        // The output is judged after the exit, so it includes everything the server printed.
        const testing::ChildRun run = child.Wait(10 * Slowdown());
        EXPECT_EQ(run.err.find("reachable"), std::string::npos) << host << ": " << run.err;
        EXPECT_EQ(run.out.find("token"), std::string::npos) << host;
    }
    EXPECT_TRUE(viewer::IsLoopbackHost("::ffff:127.0.0.1"));
    EXPECT_FALSE(viewer::IsLoopbackHost("128.0.0.1"));
    EXPECT_FALSE(viewer::IsLoopbackHost("0.0.0.0"));
    EXPECT_FALSE(viewer::IsLoopbackHost("localhost.attacker.example"));
}

TEST_F(AttackTest, TheServerEndsSoonAfterSigtermWhateverRuns) {
    const int port = StartChild();
    ASSERT_GT(port, 0);
    Client live(port);
    live.Send(Get("/api/follow"));
    // Waits until the stream is live, so the signal meets an answer that has no end of its own.
    live.ReadUntil([](const std::string& got) { return got.find(": live") != std::string::npos; });
    std::vector<std::unique_ptr<Client>> idle;
    // Eight connections with half a head and eight silent ones, which would otherwise be waiting
    // when the server stops.
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<Client>(port));
        if (i % 2 == 0) idle.back()->Send("GET /api/entries HTTP/1.1\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = Clock::now();
    child_->Signal(SIGTERM);
    const testing::ChildRun run = child_->Wait(10 * Slowdown());
    // The process has been waited for; without the reset TearDown would signal and wait for it
    // again.
    child_.reset();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(MillisecondsSince(start), 2000 * Slowdown());
}

TEST_F(AttackTest, AMissingFolderIsNamedInEveryAnswer) {
    // This folder is not created; the one beside it is, so there is still something to answer
    // with.
    const std::string gone = scratch_ / "gone/";
    testing::LogcoreChild child(
        ServeWith({"serve", "-D", logs_, "-D", gone, "--listen", "127.0.0.1:0"}));
    const int port = PortOf(child);
    ASSERT_GT(port, 0);
    for (const char* target : {"/api/info", "/api/entries", "/api/histogram", "/api/modules"}) {
        Client client(port);
        client.Send(Get(target));
        const std::string answer = client.NextAnswer();
        ASSERT_EQ(StatusOf(answer), 200) << target;
        // The status stays 200 because the other folder can be read. Exactly one error is
        // expected: the missing folder is reported once, and the good one not at all.
        const Json errors = Json::parse(BodyOf(answer))["errors"];
        ASSERT_EQ(errors.size(), 1u) << target;
        EXPECT_NE(errors[0].dump().find("gone"), std::string::npos) << errors;
    }
    // The live stream follows the folder that is there, and names the other in its start.
    Client follow(port);
    follow.Send(Get("/api/follow"));
    // A blank line ends a server-sent event, so a closing brace before one means that the first
    // event with JSON data is complete. The stream itself goes on.
    const std::string& answer = follow.ReadUntil(
        [](const std::string& got) { return got.find("}\n\n") != std::string::npos; });
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    const size_t start = answer.find("event: start\ndata: ");
    ASSERT_NE(start, std::string::npos) << answer;
    // The search begins at the start event, so a mention before it would not count.
    EXPECT_NE(answer.find("gone", start), std::string::npos) << answer;
    child.Signal(SIGTERM);
    child.Wait(10 * Slowdown());
}

TEST_F(AttackTest, AZeroByteInALineHidesNoOtherEntry) {
    std::string day;
    // The stamps run from 11:10:10 to 11:11:59 in rising order, so entry i is expected at index i.
    // The zero byte in entry 50 needs a string with a length, 1 + 6 bytes, as a literal alone
    // would end before it.
    for (int i = 0; i < 100; ++i) {
        day += "TM=11:" + std::to_string(10 + i / 50) + ":" + std::to_string(10 + i % 50) +
               ";LV=50;PI=10000;TX=entry " + std::to_string(i) +
               (i == 50 ? std::string("\0hidden", 7) : std::string()) + "\n";
    }
    testing::WriteFile(logs_ + "20250102.txt", day);
    const int port = StartChild();
    ASSERT_GT(port, 0);
    Client client(port);
    // 1735772400 is midnight on 2 January in the zone of the tests, which leaves out the day
    // written by SetUp. The limit is far above 100, so a missing entry is not due to paging.
    client.Send(Get("/api/entries?since=1735772400&limit=5000"));
    const std::string answer = client.NextAnswer();
    ASSERT_EQ(StatusOf(answer), 200);
    const Json entries = Json::parse(BodyOf(answer))["entries"];
    ASSERT_EQ(entries.size(), 100u);
    // Only the text of this entry ends at the zero byte; the entry itself and those after it must
    // still be there.
    EXPECT_EQ(entries[50]["text"], "entry 50");
    EXPECT_EQ(entries[99]["text"], "entry 99");
}

// A key and a certificate for 127.0.0.1 that signs itself, as PEM files.
void WriteSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    // A failed ASSERT returns from this function only, so the caller goes on and fails later, when
    // the files are loaded.
    ASSERT_NE(key, nullptr);
    X509* certificate = X509_new();
    // Versions count from zero: 2 stands for X.509 v3.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Valid from an hour ago until a day from now, so the certificate holds right away.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same, which makes it self-signed. Signing comes last because the
    // signature covers all the fields set before.
    X509_set_issuer_name(certificate, name);
    ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
    FILE* out = std::fopen(certificateFile.c_str(), "w");
    ASSERT_NE(out, nullptr);
    PEM_write_X509(out, certificate);
    std::fclose(out);
    out = std::fopen(keyFile.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // Without a cipher or a passphrase the key is written unencrypted, so the server can load it
    // without asking.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
}

TEST_F(AttackTest, OverTlsTheSameAnswersAndASecureCookie) {
    const std::string certificate = scratch_ / "viewer.crt", key = scratch_ / "viewer.key";
    WriteSelfSignedCertificate(certificate, key);
    const std::string token = viewer::NewToken();
    viewer::ViewerSetup setup;
    setup.folders = {{"device", logs_}};
    // Built here and not by StartInProcess, because UseTls has to come between construction and
    // Bind. Filling `server_` and `running_` still lets TearDown stop it.
    server_ =
        std::make_unique<viewer::ViewerServer>(std::move(setup), viewer::ServerLimits{}, token);
    // A key file holds no certificate, so this must throw. The call after it shows that the same
    // server can still be set up after the failure.
    EXPECT_THROW(server_->UseTls(key, key), reader::CommandError);
    server_->UseTls(certificate, key);
    const int port = server_->Bind({"127.0.0.1", 0});
    running_ = std::thread([this] { server_->Run(); });

    httplib::SSLClient client("127.0.0.1", port);
    // Nothing vouches for a self-signed certificate, so verification would end the handshake.
    client.enable_server_certificate_verification(false);
    // The client does not follow redirects unless told to, so the 303 and its cookie can be
    // examined.
    const httplib::Result exchange = client.Get(("/?token=" + token).c_str());
    ASSERT_TRUE(exchange) << httplib::to_string(exchange.error());
    EXPECT_EQ(exchange->status, 303);
    // Compared in full: the same attributes as over plain HTTP, with Secure added.
    EXPECT_EQ(exchange->get_header_value("Set-Cookie"),
              viewer::TokenCookieName(port) + "=" + token +
                  "; Path=/; HttpOnly; SameSite=Strict; Secure");
    const httplib::Result info =
        client.Get("/api/info", {{"Cookie", viewer::TokenCookieName(port) + "=" + token}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    EXPECT_NE(info->body.find("\"folders\":[\"device\"]"), std::string::npos);
    const httplib::Result entries =
        client.Get("/api/entries?format=raw", {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(entries);
    EXPECT_NE(entries->body.find("carrier lost 199"), std::string::npos);

    // Plain HTTP on the TLS port learns nothing.
    Client plain(port);
    plain.Send(Get("/api/info"));
    EXPECT_EQ(plain.ReadAll(2 * Slowdown()).find("carrier"), std::string::npos);
}

TEST(ViewerDateCache, HoldsItsBytesAndDropsTheLeastRecentlyUsed) {
    // Makes a date of the given number of entries, each with a text of 100 characters.
    const auto date = [](size_t entries) {
        auto made = std::make_shared<viewer::DateEntries>();
        for (size_t i = 0; i < entries; ++i) {
            reader::Entry entry;
            entry.text = std::string(100, 'x');
            made->entries.push_back(entry);
        }
        return made;
    };
    // Measured, not assumed, so the budget below follows the way the cache itself counts.
    const size_t one = viewer::BytesOf(*date(100));
    EXPECT_GT(one, 100u * 100u);
    // Room for three dates and 100 bytes to spare, so a fourth has to push one out.
    viewer::DateCache cache(3 * one + 100);
    cache.Keep("a", date(100));
    cache.Keep("b", date(100));
    cache.Keep("c", date(100));
    // Looking a date up counts as using it. The order from the oldest is now b, c, a, so keeping
    // "d" drops "b" and not "a".
    EXPECT_NE(cache.Find("a"), nullptr);  // now the most recently used
    cache.Keep("d", date(100));
    EXPECT_EQ(cache.Find("b"), nullptr);
    for (const char* kept : {"a", "c", "d"}) EXPECT_NE(cache.Find(kept), nullptr) << kept;
    EXPECT_LE(cache.heldBytes(), 3 * one + 100);
    // Ten times the entries exceed the whole budget. Such a date must not be kept, nor push out
    // the others in an attempt to fit it.
    cache.Keep("huge", date(1000));
    EXPECT_EQ(cache.Find("huge"), nullptr);
    EXPECT_NE(cache.Find("d"), nullptr);
}

}  // namespace
}  // namespace logpi
