// logcore serve and its readers against what shares their machine: other
// viewers on the same host, other users of loopback, a guesser of tokens, a
// page that wants to be sent elsewhere, and the stray files that tools leave
// in a log folder. Servers are started and stopped by the tests, on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/local_calendar.h"
#include "host/viewer/token_failures.h"
#include "host/viewer/viewer_server.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildRun;
using testing::ChildSetup;
using testing::LogcoreChild;
using testing::RunLogcore;

std::string Line(const std::string& text, int second = 0) {
    char time[16];
    std::snprintf(time, sizeof time, "10:00:%02d", second % 60);
    return std::string("TM=") + time + ";LV=50;PI=10000;TX=" + text + "\n";
}

void Append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// What a test serves: folders of its own, and logcore serve as a person starts it.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0);
        testing::WriteFile(logs_ + "20270102.txt", Line("the real day"));
    }
    void TearDown() override {
        for (auto& child : children_) {
            child->Signal(SIGTERM);
            child->Wait(10);
        }
    }

    // Its port, or -1 when it did not start; `child` is kept to be stopped.
    int Serve(std::vector<std::string> arguments, LogcoreChild** child = nullptr) {
        ChildSetup setup;
        setup.arguments = {"serve", "--listen", "127.0.0.1:0"};
        setup.arguments.insert(setup.arguments.end(), arguments.begin(), arguments.end());
        children_.push_back(std::make_unique<LogcoreChild>(setup));
        LogcoreChild& started = *children_.back();
        if (child != nullptr) *child = &started;
        static const std::regex kListening("listening on http://[^:]+:(\\d+)/");
        started.ReadUntil([](const std::string& out) { return std::regex_search(out, kListening); },
                          10);
        std::smatch match;
        if (!std::regex_search(started.out(), match, kListening)) return -1;
        return std::stoi(match[1]);
    }

    // Stops a server Serve started; what it wrote.
    ChildRun Stop(LogcoreChild* child) {
        child->Signal(SIGTERM);
        const ChildRun run = child->Wait(10);
        for (auto at = children_.begin(); at != children_.end(); ++at) {
            if (at->get() == child) {
                children_.erase(at);
                break;
            }
        }
        return run;
    }

    std::string WriteToken(const std::string& token) {
        const std::string path = scratch_ / ("token" + std::to_string(++tokens_));
        testing::WriteFile(path, token + "\n");
        return path;
    }

    testing::ScopedTimeZone zone_{"Europe/Berlin"};
    testing::ScratchDirectory scratch_;
    std::string logs_ = scratch_ / "logs/";
    std::vector<std::unique_ptr<LogcoreChild>> children_;
    int tokens_ = 0;
};

// The names that tools leave beside a day file, each holding a line of its own.
const char* const kStrays[] = {
    "20270102.txt.orig", "20270102.txt~",   "20270102.txt.1",   "20270102 (1).txt",
    "20270102-copy.txt", "20270102.txt.gz", "20270102.txt.tmp", "20271399.txt",
};

TEST_F(SessionTest, OnlyDayFilesAreReadAndTheRestNamedOnce) {
    for (const char* stray : kStrays)
        testing::WriteFile(logs_ + stray, Line("stray " + std::string(stray)));
    const std::vector<std::string> range = {"--since", "2027-01-01", "--until", "2028-01-10"};
    std::vector<std::string> search = {"search", "-D", logs_, "-o", "raw"};
    search.insert(search.end(), range.begin(), range.end());
    const ChildRun found = RunLogcore(search);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, Line("the real day"));
    for (const char* stray : kStrays) {
        SCOPED_TRACE(stray);
        const std::string note = std::string(stray) + (std::string(stray) == "20271399.txt"
                                                           ? " names no date; not read"
                                                           : " is not a day file; not read");
        EXPECT_EQ(Count(found.err, note), 1u) << found.err;
    }
    std::vector<std::string> stats = {"stats", "-D", logs_, "-o", "jsonl"};
    stats.insert(stats.end(), range.begin(), range.end());
    const ChildRun counted = RunLogcore(stats);
    EXPECT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(counted.out.find("stray"), std::string::npos);
    EXPECT_EQ(Count(counted.err, "20271399.txt names no date; not read"), 1u) << counted.err;

    const int port = Serve({"-D", logs_});
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    const httplib::Result entries = client.Get("/api/entries?format=raw&since=@0");
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->body, Line("the real day"));
    const httplib::Result json = client.Get("/api/entries?since=@0");
    ASSERT_TRUE(json);
    EXPECT_EQ(Count(json->body, "20270102.txt.tmp is not a day file; not read"), 1u) << json->body;
    EXPECT_EQ(json->body.find("stray"), std::string::npos);
}

// Today's file, written anew beside its name and renamed over it, as editors
// and some rotation tools do; a name of no date later than any day.
TEST_F(SessionTest, FollowingTakesAFileRenamedOverTodayAsTheSameDay) {
    const std::string today = logs_ + DayFileName(std::time(nullptr));
    testing::WriteFile(today, Line("before"));
    testing::WriteFile(logs_ + "20371399.txt", Line("no date"));
    ChildSetup setup;
    setup.arguments = {"search", "-f", "-D", logs_, "-o", "raw"};
    LogcoreChild follower(setup);
    ASSERT_TRUE(follower.ReadUntil(
        [](const std::string& out) { return out.find("before") != std::string::npos; }, 10))
        << follower.out();
    Append(today, Line("appended", 1));
    ASSERT_TRUE(follower.ReadUntil(
        [](const std::string& out) { return out.find("appended") != std::string::npos; }, 10));
    const std::string copy = today + ".tmp";
    testing::WriteFile(copy, Line("before") + Line("appended", 1) + Line("rewritten", 2));
    ASSERT_EQ(std::rename(copy.c_str(), today.c_str()), 0);
    Append(today, Line("after the rename", 3));
    follower.ReadUntil(
        [](const std::string& out) { return out.find("after the rename") != std::string::npos; },
        10);
    // A copy that starts otherwise is another file: read from its start, and said so.
    testing::WriteFile(copy, Line("another start", 4));
    ASSERT_EQ(std::rename(copy.c_str(), today.c_str()), 0);
    follower.ReadUntil(
        [](const std::string& out) { return out.find("another start") != std::string::npos; }, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    follower.Signal(SIGINT);
    const ChildRun run = follower.Wait(10);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* text :
         {"before", "appended", "rewritten", "after the rename", "another start"}) {
        EXPECT_EQ(Count(run.out, text), 1u) << text << "\n" << run.out;
    }
    EXPECT_EQ(run.out.find("no date"), std::string::npos);
    EXPECT_EQ(Count(run.err, "20371399.txt names no date; not read"), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "replaced by another file; read again from its start"), 1u) << run.err;
}

TEST_F(SessionTest, ALiveStreamTakesAFileRenamedOverTodayAsTheSameDay) {
    const std::string today = logs_ + DayFileName(std::time(nullptr));
    testing::WriteFile(today, Line("before"));
    const int port = Serve({"-D", logs_});
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    // The stream ends once nothing more has come for this long.
    client.set_read_timeout(2, 0);
    std::string events;
    int step = 0;
    client.Get("/api/follow", [&](const char* data, size_t length) {
        events.append(data, length);
        if (step == 0 && events.find("event: start") != std::string::npos) {
            step = 1;
            Append(today, Line("appended", 1));
        } else if (step == 1 && events.find("appended") != std::string::npos) {
            step = 2;
            const std::string copy = today + ".tmp";
            testing::WriteFile(copy, Line("before") + Line("appended", 1) + Line("rewritten", 2));
            std::rename(copy.c_str(), today.c_str());
            Append(today, Line("after the rename", 3));
        }
        return true;
    });
    EXPECT_EQ(step, 2) << events;
    for (const char* text : {"appended", "rewritten", "after the rename"}) {
        EXPECT_EQ(Count(events, text), 1u) << text << "\n" << events;
    }
    const httplib::Result stored = client.Get("/api/entries?format=raw&since=@0");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->body, Line("the real day") + Line("before") + Line("appended", 1) +
                                Line("rewritten", 2) + Line("after the rename", 3));
}

TEST_F(SessionTest, OneMissingFolderHoldsUpNoOther) {
    const std::string live = logs_;
    const std::string missing = scratch_ / "gone/";
    const std::string today = live + DayFileName(std::time(nullptr));
    testing::WriteFile(today, Line("first"));
    {
        ChildSetup setup;
        setup.arguments = {"search", "-f", "-D", live, "-D", missing, "-o", "raw"};
        LogcoreChild follower(setup);
        ASSERT_TRUE(follower.ReadUntil(
            [](const std::string& out) { return out.find("first") != std::string::npos; }, 10))
            << follower.Wait(5).err;
        Append(today, Line("followed", 1));
        EXPECT_TRUE(follower.ReadUntil(
            [](const std::string& out) { return out.find("followed") != std::string::npos; }, 10));
        follower.Signal(SIGINT);
        const ChildRun run = follower.Wait(10);
        EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    }
    const int port =
        Serve({"-D", live, "-D", missing, "--label", "live=" + live, "--label", "gone=" + missing});
    ASSERT_GT(port, 0);
    for (const char* target : {"/api/follow?folder=live", "/api/follow"}) {
        SCOPED_TRACE(target);
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5, 0);
        std::string events;
        bool appended = false;
        const httplib::Result stream = client.Get(target, [&](const char* data, size_t length) {
            events.append(data, length);
            if (!appended && events.find("event: start") != std::string::npos) {
                appended = true;
                Append(today, Line(std::string("live for ") + target, 2));
            }
            return events.find(std::string("live for ") + target) == std::string::npos;
        });
        ASSERT_TRUE(appended) << (stream ? stream->status : -1) << events;
        EXPECT_NE(events.find(std::string("live for ") + target), std::string::npos) << events;
    }
    httplib::Client client("127.0.0.1", port);
    const httplib::Result refused = client.Get("/api/follow?folder=gone");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404);
}

// A browser's cookies of one host, whatever its port, as browsers keep them.
class CookieJar {
  public:
    void Take(const httplib::Result& answer) {
        const std::string cookie = answer->get_header_value("Set-Cookie");
        const size_t equals = cookie.find('=');
        if (equals == std::string::npos) return;
        cookies_[cookie.substr(0, equals)] =
            cookie.substr(equals + 1, cookie.find(';') - equals - 1);
    }
    httplib::Headers Sent() const {
        std::string all;
        for (const auto& [name, value] : cookies_)
            all += (all.empty() ? "" : "; ") + name + "=" + value;
        return {{"Cookie", all}};
    }
    size_t size() const { return cookies_.size(); }

  private:
    std::map<std::string, std::string> cookies_;
};

TEST_F(SessionTest, TwoViewersOnOneHostKeepTheirSessionsApart) {
    const std::string first = "0123456789abcdef0123456789abcdef";
    const std::string second = "Zyxwvutsrqponmlkjihgfedcba";
    const int one = Serve({"-D", logs_, "--token-file", WriteToken(first)});
    const int other = Serve({"-D", logs_, "--token-file", WriteToken(second)});
    ASSERT_GT(one, 0);
    ASSERT_GT(other, 0);
    httplib::Client a("127.0.0.1", one), b("127.0.0.1", other);
    CookieJar jar;
    jar.Take(a.Get(("/?token=" + first).c_str()));
    jar.Take(b.Get(("/?token=" + second).c_str()));
    EXPECT_EQ(jar.size(), 2u);
    EXPECT_EQ(a.Get("/api/info", jar.Sent())->status, 200);
    EXPECT_EQ(b.Get("/api/info", jar.Sent())->status, 200);
}

TEST_F(SessionTest, ATokenFileIsHonouredOnLoopbackAndMustBeLongEnough) {
    const std::string token = "c2Vzc2lvbi10b2tlbi0xMjM";  // 23 base64 characters
    const int port = Serve({"-D", logs_, "--token-file", WriteToken(token)});
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    EXPECT_EQ(client.Get("/api/info")->status, 401);
    EXPECT_EQ(client.Get("/api/info", {{"Authorization", "Bearer " + token}})->status, 200);

    const struct {
        const char* name;
        std::string file;
        const char* says;
    } refused[] = {
        {"a file that is not there", scratch_ / "no-such-token", "cannot read"},
        {"sixteen letters", WriteToken("aaaaaaaaaaaaaaaa"), "128 bits"},
        {"31 hexadecimal digits", WriteToken("0123456789abcdef0123456789abcde"), "128 bits"},
        {"21 characters", WriteToken("abcdefghijklmnopqrstu"), "128 bits"},
        {"an empty file", WriteToken(""), "128 bits"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ChildSetup setup;
        setup.arguments = {"serve", "-D", logs_, "--listen", "127.0.0.1:0", "--token-file", c.file};
        // A server that starts anyway is ended by the wait.
        const ChildRun run = LogcoreChild(setup).Wait(3);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("listening"), std::string::npos);
    }
}

TEST_F(SessionTest, TheTokenExchangeSendsOnlyToPathsOfThisServer) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    const int port = Serve({"-D", logs_, "--token-file", WriteToken(token)});
    ASSERT_GT(port, 0);
    const struct {
        std::string target;
        std::string location;
    } cases[] = {
        {"/?since=-2h&token=" + token, "/?since=-2h"},
        {"/index.html?token=" + token, "/index.html"},
        {"//evil.example/?token=" + token, "/"},
        {"/%2Fevil.example/?token=" + token, "/"},
        {"/%5Cevil.example?token=" + token, "/"},
        {"/%5cevil.example?token=" + token, "/"},
        {"/\\evil.example?token=" + token, "/"},
        {"/%255Cevil?token=" + token, "/"},
        {"http://evil.example/?token=" + token, "/"},
        {"/a%20b?token=" + token, "/a%20b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request =
            "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string answer;
        char buffer[4096];
        for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(answer, match, std::regex("\r\nLocation: ([^\r]*)\r\n")))
            << answer;
        EXPECT_EQ(match[1].str(), c.location);
    }
}

TEST_F(SessionTest, WrongTokensAreSlowedAndToldOfOnce) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    LogcoreChild* server = nullptr;
    const int port = Serve({"-D", logs_, "--token-file", WriteToken(token)}, &server);
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    int judged = 0, held = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 200 && Clock::now() - start < std::chrono::seconds(3); ++i) {
        const httplib::Result answer =
            client.Get("/api/info", {{"Authorization", "Bearer 0123456789abcdef0123456789abcd" +
                                                           std::to_string(10 + i % 90)}});
        ASSERT_TRUE(answer);
        if (answer->status == 401) ++judged;
        if (answer->status == 429) {
            ++held;
            EXPECT_GE(std::stoi(answer->get_header_value("Retry-After")), 1);
        }
    }
    EXPECT_LE(judged, 10);
    EXPECT_GT(held, 0);
    // Answered at once all the while: a person on another address is not held up.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    const ChildRun run = Stop(server);
    EXPECT_EQ(Count(run.err, "wrong tokens from 127.0.0.1"), 1u) << run.err;
}

TEST_F(SessionTest, AnOverlongHeaderLineIsRefusedWithABodyAndTheConnectionEnds) {
    const int port = Serve({"-D", logs_});
    ASSERT_GT(port, 0);
    for (const size_t bytes : {size_t{8500}, size_t{12000}, size_t{16000}}) {
        SCOPED_TRACE(bytes);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request =
            "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(bytes, 'a') +
            "\r\nConnection: close\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const auto start = Clock::now();
        std::string answer;
        char buffer[4096];
        bool closed = false;
        while (!closed && Clock::now() - start < std::chrono::seconds(4)) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, 100) <= 0) continue;
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            closed = got <= 0;
            if (got > 0) answer.append(buffer, static_cast<size_t>(got));
        }
        close(fd);
        EXPECT_TRUE(closed);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer;
        EXPECT_NE(answer.find("{\"error\":"), std::string::npos) << answer;
    }
}

TEST(TokenFailures, AFewAreFreeThenEachShutsTheAddressOutLongerUntilItIsQuiet) {
    std::vector<std::string> said;
    viewer::TokenFailures failures([&](const std::string& line) { said.push_back(line); });
    auto now = viewer::TokenFailures::Clock::now();
    const auto fail = [&] {
        failures.Failed("192.0.2.1", now);
        return failures.SecondsShut("192.0.2.1", now);
    };
    for (int i = 0; i < viewer::TokenFailures::kFree; ++i) EXPECT_EQ(fail(), 0) << i;
    for (const int wait : {1, 2, 4, 8, 16, 30, 30}) EXPECT_EQ(fail(), wait);
    EXPECT_EQ(failures.SecondsShut("192.0.2.2", now), 0);
    now += std::chrono::seconds(30);
    EXPECT_EQ(failures.SecondsShut("192.0.2.1", now), 0);
    EXPECT_EQ(said.size(), 1u);
    // A minute without a wrong token ends the burst: the next one starts afresh.
    now += std::chrono::seconds(viewer::TokenFailures::kQuietSeconds + 1);
    for (int i = 0; i < viewer::TokenFailures::kFree; ++i) EXPECT_EQ(fail(), 0) << i;
    EXPECT_EQ(fail(), 1);
    EXPECT_EQ(said.size(), 2u);
}

}  // namespace
}  // namespace logpi
