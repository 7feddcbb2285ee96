// logcore serve under load: each test is a crowd or a heavy request, from
// loopback, against a server this test starts and stops, and states what
// the server's memory, work slots and caps must still allow.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/viewer/range_counting.h"
#include "host/viewer/request_control.h"
#include "host/viewer/request_reading.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_server.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// A TCP connection to the server from a loopback address of its choosing,
// so that a test can be two clients; over TLS when asked.
class LoopbackClient {
  public:
    LoopbackClient(int port, const char* from = "127.0.0.1")
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The bind has to come first: connect would otherwise choose the source address itself,
        // and every client would look alike to the server.
        connected_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // SSL_set_fd leaves the descriptor with its caller, so SSL_free does not close it and the
    // close here is needed in either mode. No TLS shutdown is sent; the peer just sees the
    // connection end.
    ~LoopbackClient() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (context_ != nullptr) SSL_CTX_free(context_);
        close(fd_);
    }
    // A copy would free the same TLS objects and close the same descriptor a second time, perhaps
    // after the number had been given to another socket.
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    bool connected() const { return connected_; }
    // Gives up after 10 s, long before a server that waits for other
    // handshakes would answer.
    bool StartTls() {
        // The timeout applies to each blocking receive on the socket, and SSL_connect fails when
        // one runs out. A client context does not verify the peer by default, so the self-signed
        // certificate from WriteCertificate is accepted.
        const timeval patience{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        context_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd_);
        return SSL_connect(ssl_) == 1;
    }
    // True only when all bytes were taken in one call; a short write counts as a failure.
    // MSG_NOSIGNAL makes a connection the server has closed an error here instead of a SIGPIPE
    // that would end the whole test process.
    bool Send(const std::string& bytes) {
        if (ssl_ != nullptr) {
            return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) ==
                   static_cast<int>(bytes.size());
        }
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What came until `done` holds, the peer closes, or `seconds` pass.
    const std::string& ReadUntil(const std::function<bool(const std::string&)>& done,
                                 double seconds = 10) {
        // One fixed end for the whole call: every poll waits only for what is left of it, so a
        // server that sends a byte now and then cannot stretch the wait.
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (!done(received_)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            // TLS decrypts a record at a time, and part of one may already lie inside the SSL
            // object. The socket shows nothing readable for those bytes, so polling then could
            // wait for data that has already come.
            if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
                pollfd readable{fd_, POLLIN, 0};
                if (poll(&readable, 1, static_cast<int>(left)) <= 0) break;
            }
            char buffer[16384];
            const ssize_t got = ssl_ != nullptr ? SSL_read(ssl_, buffer, sizeof buffer)
                                                : recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            received_.append(buffer, static_cast<size_t>(got));
        }
        return received_;
    }
    // May return more than the head, since whatever arrived with it is kept as well. `received_`
    // grows from call to call, so All after Head gives the answer from its first byte.
    const std::string& Head(double seconds = 10) {
        return ReadUntil(
            [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; },
            seconds);
    }
    // Until the server ends the connection.
    const std::string& All(double seconds = 30) {
        // The condition never holds, so this returns when the peer closes or the time is up, and
        // the two look the same to the caller. Requests built by Get ask for the connection to be
        // closed, which is what ends the wait early.
        return ReadUntil([](const std::string&) { return false; }, seconds);
    }

  private:
    int fd_;
    bool connected_ = false;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string received_;
};

// "HTTP/1.1 " is nine characters, so the code stands at 9 to 11. An empty answer or one cut short
// gives -1, which equals no status a test expects, rather than an exception from stoi.
int StatusOf(const std::string& answer) {
    return answer.rfind("HTTP/1.1 ", 0) == 0 && answer.size() > 12 ? std::stoi(answer.substr(9, 3))
                                                                   : -1;
}

// The bytes as they were sent: chunked framing and compression are not undone. Empty when the head
// never ended.
std::string BodyOf(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// `more` is made of whole header lines, each with its own line end; the blank line that closes the
// head is added after it.
std::string Get(const std::string& target, const std::string& more = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + more +
           "\r\n";
}

// A day of `count` entries spread over its hours in order, each "entry I".
std::string LongDay(int count) {
    std::string day;
    char line[96];
    for (int i = 0; i < count; ++i) {
        // Widened before the multiplication, as 299999 * 86400 is far beyond an int. Of 1000
        // entries, entry 500 falls on second 43200, which is 12:00:00. Rounding down keeps the
        // times in order and below 24:00:00, and a large count puts several entries on one second.
        const int second = static_cast<int>(int64_t{i} * 86400 / count);
        std::snprintf(line, sizeof line, "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=entry %d\n",
                      second / 3600, second / 60 % 60, second % 60, i);
        day += line;
    }
    return day;
}

// What a gzip body holds; empty when it is none.
std::string Gunzipped(const std::string& body) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib accept a gzip header and nothing else, so
    // a plain or zlib body fails to inflate.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    // Everything is inflated in one call, so only a complete stream that fits the 1 MiB of `out`
    // reaches Z_STREAM_END. A cut body, a damaged one and one that is too large all end up empty.
    const bool done = inflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(done ? stream.total_out : 0);
    inflateEnd(&stream);
    return out;
}

// A field of /proc/PID/status, in KiB.
long StatusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The colon keeps a field from matching a longer name that begins with it. stol skips the
        // blanks before the number and stops at the unit after it. A missing field, or a process
        // that is gone, gives -1.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

class LoadTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(mkdir(logs_.c_str(), 0755), 0); }

    // A zero for one of the byte sizes leaves what ViewerSetup itself sets. The server shares this
    // process, so a test can hold its work slots directly, but the process's memory is then the
    // test's as well; tests that measure memory use StartChild.
    int StartInProcess(viewer::ServerLimits limits = {}, size_t answerBytes = 0,
                       std::string token = {}, bool tls = false, size_t memoryBytes = 0,
                       size_t cacheBytes = 0) {
        viewer::ViewerSetup setup;
        setup.folders = {{"device", logs_}};
        if (answerBytes > 0) setup.answerBytes = answerBytes;
        if (memoryBytes > 0) setup.memoryBytes = memoryBytes;
        if (cacheBytes > 0) setup.cacheBytes = cacheBytes;
        server_ = std::make_unique<viewer::ViewerServer>(std::move(setup), limits, token);
        if (tls) {
            const std::string certificate = scratch_ / "viewer.crt", key = scratch_ / "viewer.key";
            WriteCertificate(certificate, key);
            server_->UseTls(certificate, key);
        }
        // Port 0 lets the system choose, so tests running side by side do not collide. The port is
        // known before Run starts on its thread.
        const int port = server_->Bind({"127.0.0.1", 0});
        // `running_` must not be joinable at this point, since assigning over a running thread
        // ends the program. A test that starts a second server has to stop and join the first.
        running_ = std::thread([this] { server_->Run(); });
        return port;
    }

    // Runs the server as a process of its own, so that its memory can be read from /proc without
    // the test's share. The port is taken from the line the server prints; -1 when no such line
    // has come within 20 s.
    int StartChild(std::vector<std::string> environment = {}, std::vector<std::string> more = {}) {
        testing::ChildSetup setup;
        setup.arguments = {"serve", "-D", logs_, "--listen", "127.0.0.1:0"};
        setup.arguments.insert(setup.arguments.end(), more.begin(), more.end());
        setup.environment = std::move(environment);
        child_ = std::make_unique<testing::LogcoreChild>(setup);
        static const std::regex kListening("listening on http://[^:]+:(\\d+)/");
        child_->ReadUntil([](const std::string& out) { return std::regex_search(out, kListening); },
                          20);
        std::smatch match;
        if (!std::regex_search(child_->out(), match, kListening)) return -1;
        return std::stoi(match[1]);
    }

    // Issuer and subject are the same name and the key signs its own certificate, valid from an
    // hour ago for a day ahead. The function returns void because ASSERT needs that, and a failed
    // ASSERT leaves only this function, not the test that called it.
    static void WriteCertificate(const std::string& certificateFile, const std::string& keyFile) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        ASSERT_NE(key, nullptr);
        X509* certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key);
        X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
        ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);
        FILE* out = std::fopen(certificateFile.c_str(), "w");
        PEM_write_X509(out, certificate);
        std::fclose(out);
        out = std::fopen(keyFile.c_str(), "w");
        // With no cipher given the key is written unencrypted, so nothing has to supply a
        // passphrase to load it.
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }

    // Also runs after a failed ASSERT, when a server may still be up. Stop has to come before
    // join, or join would wait on a Run that has not been told to end; and the thread must be
    // joined before the fixture is destroyed, as destroying a joinable thread ends the program.
    void TearDown() override {
        if (server_) {
            server_->Stop();
            running_.join();
        }
        if (child_) {
            child_->Signal(SIGTERM);
            child_->Wait(20);
        }
    }

    // The queries depend on this zone: 1735686000 is 2025-01-01 00:00:00 in Berlin, an hour ahead
    // of UTC in winter, and 1735772399 is 23:59:59 of that day. Together they span exactly the
    // file 20250101.txt.
    testing::ScopedTimeZone zone_{"Europe/Berlin"};
    testing::ScratchDirectory scratch_;
    // Built from `scratch_`, so it must be declared after it. The closing slash lets tests append
    // a file name directly.
    std::string logs_ = scratch_ / "logs/";
    std::unique_ptr<viewer::ViewerServer> server_;
    std::thread running_;
    std::unique_ptr<testing::LogcoreChild> child_;
};

TEST_F(LoadTest, TheInfoIsAnsweredWhileEveryWorkSlotIsHeld) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(100));
    viewer::ServerLimits limits;
    limits.workMilliseconds = 300;
    const int port = StartInProcess(limits);
    std::vector<std::unique_ptr<viewer::WorkSlot>> held;
    // Slots are counted per process, and the server runs in this one, so taking them here leaves
    // it none for its readings.
    for (size_t i = 0; i < viewer::WorkSlot::Count(); ++i) {
        held.push_back(std::make_unique<viewer::WorkSlot>(nullptr));
    }
    LoopbackClient info(port);
    info.Send(Get("/api/info"));
    EXPECT_EQ(StatusOf(info.All()), 200);
    // A reading waits for a slot, within its deadline.
    LoopbackClient entries(port);
    // No slot comes free, so the request waits out its 300 ms and is refused; the message gives
    // the limit in seconds, 0.3. The same request succeeds below once the slots are back, which
    // shows that the slots were what it lacked.
    entries.Send(Get("/api/entries?since=1735686000&until=1735772399&limit=5"));
    const std::string answer = entries.All();
    EXPECT_EQ(StatusOf(answer), 503) << answer;
    EXPECT_NE(BodyOf(answer).find("longer than 0.3 s"), std::string::npos) << answer;
    held.clear();
    LoopbackClient again(port);
    again.Send(Get("/api/entries?since=1735686000&until=1735772399&limit=5"));
    EXPECT_EQ(StatusOf(again.All()), 200);
}

TEST_F(LoadTest, ADownloadPastItsDeadlineIsA503) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(200000));
    viewer::ServerLimits limits;
    limits.workMilliseconds = 1;
    const int port = StartInProcess(limits);
    for (const char* format : {"jsonl", "raw"}) {
        SCOPED_TRACE(format);
        LoopbackClient client(port);
        // The pattern decodes to "y|[0-9]3". The "y" of "entry" is in each line, so all 200000
        // match and 1 ms is not enough for them.
        client.Send(Get(std::string("/api/entries?since=1735686000&until=1735772399&grep=y%7C") +
                        "[0-9]3&format=" + format));
        const std::string answer = client.All();
        EXPECT_EQ(StatusOf(answer), 503) << answer.substr(0, 300);
        EXPECT_NE(BodyOf(answer).find("longer than 0.001 s"), std::string::npos);
        // A status can be sent only once, so a 503 means that the download's own head had not gone
        // out before the deadline. The refusal must not carry that head's file name either, or a
        // browser would save the error as the file.
        EXPECT_EQ(answer.find("Content-Disposition"), std::string::npos);
    }
}

TEST_F(LoadTest, AnAnswerBeyondItsBudgetIsA503ThatSaysSo) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(20000));
    const int port = StartInProcess({}, 64 << 10);
    // 64 KiB over 5000 entries is about 13 bytes for each, and "entry 19999" alone takes 11
    // without any JSON around it. Both ways of choosing entries, from the end and from the start,
    // have to meet the budget.
    for (const char* target : {"/api/entries?since=1735686000&until=1735772399&newest=5000",
                               "/api/entries?since=1735686000&until=1735772399&limit=5000"}) {
        SCOPED_TRACE(target);
        LoopbackClient client(port);
        client.Send(Get(target));
        const std::string answer = client.All();
        EXPECT_EQ(StatusOf(answer), 503);
        EXPECT_NE(BodyOf(answer).find("more than 64 KiB"), std::string::npos) << answer;
    }
    // Within the budget: the newest are the day's last.
    LoopbackClient client(port);
    client.Send(Get("/api/entries?since=1735686000&until=1735772399&newest=3"));
    const std::string answer = client.All();
    ASSERT_EQ(StatusOf(answer), 200);
    const Json entries = Json::parse(BodyOf(answer))["entries"];
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["text"], "entry 19997");
    EXPECT_EQ(entries[2]["text"], "entry 19999");
}

TEST_F(LoadTest, ACrowdAskingForTheNewestOfALongDayHoldsLittleMemory) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(300000));
    const int port = StartChild();
    ASSERT_GT(port, 0);
    // One small request first, so that what the server sets up for its first answer is already in
    // the baseline read below.
    LoopbackClient warm(port);
    warm.Send(Get("/api/info"));
    ASSERT_EQ(StatusOf(warm.All()), 200);
    const long before = StatusKiB(child_->pid(), "VmRSS");
    std::vector<std::unique_ptr<LoopbackClient>> crowd;
    for (int i = 0; i < 16; ++i) {
        crowd.push_back(std::make_unique<LoopbackClient>(port));
        // Each pattern is "e|zq" with another number: the "e" matches all entries, and the
        // differing tail makes every request distinct. All 16 are sent before the first answer is
        // read, so that the server has them at the same time.
        crowd.back()->Send(
            Get("/api/entries?since=1735686000&until=1735772399&newest=100&grep=e%7Czq" +
                std::to_string(i)));
    }
    for (auto& client : crowd) {
        const std::string answer = client->All(60);
        ASSERT_EQ(StatusOf(answer), 200) << answer.substr(0, 300);
        const Json entries = Json::parse(BodyOf(answer))["entries"];
        ASSERT_EQ(entries.size(), 100u);
        EXPECT_EQ(entries[99]["text"], "entry 299999");
    }
    // Each of them held the day's 300,000 matches before: ~40 MiB apiece.
    EXPECT_LT(StatusKiB(child_->pid(), "VmHWM") - before, 48 * 1024);
}

TEST_F(LoadTest, OneClientCannotTakeEveryLiveStream) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(10));
    const int port = StartInProcess();
    std::vector<std::unique_ptr<LoopbackClient>> streams;
    size_t open = 0;
    // The clients stay in `streams`, so a stream once open stays open while the next is asked for.
    // How many one address may have is left to the server; the test wants at least one, and a
    // refusal that names the address.
    for (int i = 0; i < 8; ++i) {
        streams.push_back(std::make_unique<LoopbackClient>(port));
        streams.back()->Send(Get("/api/follow"));
        const std::string head = streams.back()->Head();
        if (StatusOf(head) == 200) {
            ++open;
        } else {
            EXPECT_EQ(StatusOf(head), 503);
            EXPECT_NE(streams.back()->All().find("too many live streams from 127.0.0.1"),
                      std::string::npos);
        }
    }
    EXPECT_GT(open, 0u);
    // This is the actual check: after eight attempts from one address, a stream must still be left
    // for another.
    LoopbackClient other(port, "127.0.0.2");
    ASSERT_TRUE(other.connected());
    other.Send(Get("/api/follow"));
    EXPECT_EQ(StatusOf(other.Head()), 200);
}

TEST_F(LoadTest, ATokenHolderIsAnsweredBesideHundredsOfBareTlsConnections) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(10));
    // Room for both ends of every connection in this one process, as far
    // as the system allows.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2048) {
        // A process may raise its soft limit only up to the hard one.
        files.rlim_cur = std::min<rlim_t>(2048, files.rlim_max);
        setrlimit(RLIMIT_NOFILE, &files);
    }
    // Each connection takes two descriptors, one at either end, and 64 are left for everything
    // else. With a limit of 2048 that would allow 992, cut to 600; with 1024 it gives 480.
    const size_t count = static_cast<size_t>(std::min<rlim_t>(600, (files.rlim_cur - 64) / 2));
    viewer::ServerLimits limits;
    // Longer than this test waits for its answer: a bare connection is
    // never given up on before it.
    limits.headSeconds = 60;
    const std::string token = "secret-token-of-the-test";
    const int port = StartInProcess(limits, 0, token, true);
    std::vector<std::unique_ptr<LoopbackClient>> bare;
    // They connect and never begin a handshake, so the server is left waiting for the first byte
    // of each of them.
    for (size_t i = 0; i < count; ++i) bare.push_back(std::make_unique<LoopbackClient>(port));
    LoopbackClient holder(port, "127.0.0.2");
    ASSERT_TRUE(holder.connected());
    ASSERT_TRUE(holder.StartTls());
    holder.Send(Get("/api/info", "Authorization: Bearer " + token + "\r\n"));
    EXPECT_EQ(StatusOf(holder.All(20)), 200);
}

TEST_F(LoadTest, OnlyAnswersWorthItAreCompressedAndNoneIsKept) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(1000));
    const int port = StartInProcess();
    const std::string range = "/api/entries?since=1735686000&until=1735772399";
    struct Case {
        std::string target;
        bool compressed;
    };
    for (const Case& asked : {Case{range + "&limit=1", false}, Case{range + "&limit=500", true}}) {
        SCOPED_TRACE(asked.target);
        LoopbackClient client(port);
        client.Send(Get(asked.target, "Accept-Encoding: gzip, deflate, br\r\n"));
        const std::string answer = client.All();
        ASSERT_EQ(StatusOf(answer), 200);
        // Two more than the position of the blank line keeps the last header's line end, so each
        // header, the last included, can be looked for with a line end on both sides.
        const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        // Expected on the uncompressed answer too: what was sent depends on the request's
        // Accept-Encoding in both cases, and a cache must know that.
        EXPECT_NE(head.find("\r\nVary: Accept-Encoding\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << head;
        const bool gzip = head.find("\r\nContent-Encoding: gzip\r\n") != std::string::npos;
        EXPECT_EQ(gzip, asked.compressed) << head;
        const std::string body = gzip ? Gunzipped(BodyOf(answer)) : BodyOf(answer);
        EXPECT_EQ(Json::parse(body)["entries"].size(), asked.compressed ? 500u : 1u);
    }
}

TEST_F(LoadTest, ClientsThatDoNotReadTheirDownloadsLeaveRoomForAnother) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(300000));
    viewer::ServerLimits limits;
    limits.writeSeconds = 60;
    // Well before a download that does not move gives its place up.
    limits.workMilliseconds = static_cast<int>(3000 * testing::Slowdown());
    const int port = StartInProcess(limits);
    const std::string download = "/api/entries?since=1735686000&until=1735772399&format=jsonl";
    std::vector<std::unique_ptr<LoopbackClient>> stalled;
    size_t refused = 0;
    for (size_t i = 0; i < viewer::WorkSlot::Count(viewer::WorkSlot::Pool::kDownload); ++i) {
        stalled.push_back(std::make_unique<LoopbackClient>(port));
        stalled.back()->Send(Get(download));
        // Only the head is read, plus what came with it. From then on the client takes nothing,
        // the socket buffers fill, and the server cannot get on with writing this download.
        const std::string& head = stalled.back()->Head();
        if (StatusOf(head) == 503) {
            ++refused;
            EXPECT_NE(stalled.back()->All().find("too many downloads in progress from 127.0.0.1"),
                      std::string::npos);
        } else {
            EXPECT_EQ(StatusOf(head), 200);
        }
    }
    EXPECT_GT(refused, 0u);
    LoopbackClient other(port, "127.0.0.2");
    other.Send(Get(download));
    const std::string answer = other.All(60);
    ASSERT_EQ(StatusOf(answer), 200) << answer.substr(0, 300);
    // The last entry shows that the download ran to its end, where the status alone shows only
    // that it began.
    EXPECT_NE(answer.find("\"text\":\"entry 299999\""), std::string::npos);
}

TEST_F(LoadTest, DownloadsAndPagesOfALongDayHoldAWindowOfItsLinesNotTheDay) {
    constexpr int kLines = 1500000;
    testing::WriteFile(logs_ + "20250101.txt", LongDay(kLines));
    // A sanitizer's quarantine keeps what is freed from being used again,
    // and a download frees a piece of its answer after another. The cache
    // keeps the notes of no such day.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const int port = StartChild({std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                                 ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"},
                                {"--cache-size", "8M"});
    ASSERT_GT(port, 0);
    LoopbackClient warm(port);
    warm.Send(Get("/api/info"));
    ASSERT_EQ(StatusOf(warm.All()), 200);
    const long before = StatusKiB(child_->pid(), "VmRSS");
    const std::string range = "/api/entries?since=1735686000&until=1735772399";
    struct Asked {
        const char* from;
        std::string target;
        std::string last;  // what the answer ends with
    };
    // Two raw downloads and two pages, each from its own address. A page of 2 from place 1400000
    // holds 1400000 and 1400001, so its next is 1400002. The raw answers are chunked: after the
    // last line come the end of its chunk and the empty chunk that closes the body, so a download
    // cut short does not match.
    const Asked asked[] = {
        {"127.0.0.1", range + "&format=raw&grep=entry", "TX=entry 1499999\n\r\n0\r\n\r\n"},
        {"127.0.0.2", range + "&format=raw&grep=entry", "TX=entry 1499999\n\r\n0\r\n\r\n"},
        {"127.0.0.3", range + "&limit=2&grep=y%7Centry&cursor=20250101:1400000",
         "\"next\":\"20250101:1400002\",\"errors\":[]}"},
        {"127.0.0.4", range + "&limit=2&grep=entry&cursor=20250101:1400000",
         "\"next\":\"20250101:1400002\",\"errors\":[]}"},
    };
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (const Asked& one : asked) {
        clients.push_back(std::make_unique<LoopbackClient>(port, one.from));
        // All four are sent before any answer is read, so that their memory can add up in the peak
        // measured at the end.
        clients.back()->Send(Get(one.target));
    }
    for (size_t c = 0; c < clients.size(); ++c) {
        SCOPED_TRACE(asked[c].target);
        const std::string& answer = clients[c]->All(120 * testing::Slowdown());
        ASSERT_EQ(StatusOf(answer), 200) << answer.substr(0, 300);
        const std::string& last = asked[c].last;
        ASSERT_GE(answer.size(), last.size());
        EXPECT_EQ(answer.compare(answer.size() - last.size(), last.size(), last), 0)
            << answer.substr(answer.size() - last.size());
    }
    // Each held the places of the day's 1.5 million lines before: 24 MiB
    // apiece, twice that while they grew; now a window of them, 4 MiB.
    EXPECT_LT(StatusKiB(child_->pid(), "VmHWM") - before, 40 * 1024);
}

TEST_F(LoadTest, PastTheServersMemoryARequestIsA503ThatSaysSo) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(300000));
    viewer::ServerLimits limits;
    limits.writeSeconds = 60;
    // One download (a reading and a window of notes, 11 MiB) fits, and
    // nothing beside it.
    const int port = StartInProcess(limits, 0, {}, false, 12 << 20);
    const std::string range = "/api/entries?since=1735686000&until=1735772399";
    auto stalled = std::make_unique<LoopbackClient>(port);
    stalled->Send(Get(range + "&format=jsonl"));
    // The head must have arrived before the others ask: it shows that the download was admitted
    // and holds its memory. It then stalls unread and keeps it.
    ASSERT_EQ(StatusOf(stalled->Head()), 200);
    for (const std::string& target : {range + "&newest=10", std::string("/api/histogram?since=1735686000")}) {
        SCOPED_TRACE(target);
        LoopbackClient refused(port, "127.0.0.2");
        refused.Send(Get(target));
        const std::string answer = refused.All();
        EXPECT_EQ(StatusOf(answer), 503) << answer;
        EXPECT_NE(BodyOf(answer).find("memory for answers (12 MiB) is in use"), std::string::npos)
            << answer;
    }
    LoopbackClient info(port, "127.0.0.2");
    // The info has to be answered even now, while readings are refused for want of memory.
    info.Send(Get("/api/info"));
    EXPECT_EQ(StatusOf(info.All()), 200);
    // Once the download is gone its memory serves another.
    stalled.reset();
    int status = 0;
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        LoopbackClient again(port, "127.0.0.2");
        again.Send(Get(range + "&newest=10"));
        status = StatusOf(again.All());
    }
    EXPECT_EQ(status, 200);
}

TEST_F(LoadTest, TheCacheGivesWayToARequestWithinTheServersMemory) {
    testing::WriteFile(logs_ + "20250101.txt", LongDay(20000));
    // A page with an exclusion keeps its date in the cache; a download (a
    // reading and a window of notes, 11 MiB) then needs its room.
    const int port = StartInProcess({}, 0, {}, false, 12 << 20);
    const std::string range = "/api/entries?since=1735686000&until=1735772399";
    // The order matters: the page must come first to fill the cache. Each answer is read to its
    // end before the next request, so the page no longer runs beside the download and only what
    // the cache kept can stand in its way.
    for (const std::string& target : {range + "&limit=10&exclude=zz", range + "&format=jsonl"}) {
        SCOPED_TRACE(target);
        LoopbackClient client(port);
        client.Send(Get(target));
        const std::string answer = client.All();
        EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 300);
    }
}

TEST_F(LoadTest, APageOfADayWhoseNotesDoNotFitReadsItsWindows) {
    // More lines than a window holds, and a cache that keeps none of their
    // notes, or a server's memory without room for them.
    constexpr int kLines = 300000;
    testing::WriteFile(logs_ + "20250101.txt", LongDay(kLines));
    struct Server {
        const char* name;
        size_t memoryBytes, cacheBytes;
    };
    for (const Server& server : {Server{"a small cache", 0, 1 << 20},
                                 Server{"a small memory", 12 << 20, 64 << 20}}) {
        SCOPED_TRACE(server.name);
        const int port = StartInProcess({}, 0, {}, false, server.memoryBytes, server.cacheBytes);
        // The starts lie at the beginning, within and near the end of the day. The last leaves 3
        // lines, so that page holds min(500, 3) entries, and its `next` is not checked.
        for (const int start : {0, 130000, 262000, kLines - 3}) {
            SCOPED_TRACE(start);
            LoopbackClient client(port);
            client.Send(Get("/api/entries?since=1735686000&until=1735772399&limit=500&cursor=" +
                            ("20250101:" + std::to_string(start))));
            const std::string answer = client.All(60);
            ASSERT_EQ(StatusOf(answer), 200) << answer.substr(0, 300);
            const Json page = Json::parse(BodyOf(answer));
            const auto count = static_cast<size_t>(std::min(500, kLines - start));
            ASSERT_EQ(page["entries"].size(), count);
            for (size_t i = 0; i < count; ++i) {
                // Comparing every text, not just the number of entries, catches a line skipped or
                // given twice where one window follows another.
                ASSERT_EQ(page["entries"][i]["text"],
                          "entry " + std::to_string(start + static_cast<int>(i)));
            }
            if (count == 500) {
                EXPECT_EQ(page["next"], "20250101:" + std::to_string(start + 500));
            }
        }
        // The next round starts another server in the same members, so this one is stopped, joined
        // and released first. The reset also keeps TearDown from joining a thread that has already
        // been joined.
        server_->Stop();
        running_.join();
        server_.reset();
    }
}

TEST_F(LoadTest, AHistogramPastItsDeadlineCountsNoFurtherThanAPartOfItsDay) {
    constexpr int kLines = 200000;
    testing::WriteFile(logs_ + "20250101.txt", LongDay(kLines));
    viewer::ViewerSetup setup;
    setup.folders = {{"device", logs_}};
    const viewer::ViewQuery query = viewer::ParseViewQuery(
        {{"since", "1735686000"}, {"until", "1735772399"}}, {"since", "until"}, {"device"}, {}, 0);
    viewer::RequestControl control;
    // CountRange is handed no control, so this scope is how the cancellation reaches it. The scope
    // must be in place before the reading starts and last until the count is over.
    const viewer::CurrentRequestScope scope(&control);
    viewer::RequestReading reading(setup, query, false);
    size_t counted = 0;
    viewer::CountRange(
        reading, reading.reader.Dates(),
        [&](const reader::Entry&) {
            // Cancelling at the first entry stands in for a deadline that passes in the middle of
            // a date, without depending on the machine's speed. The callback only marks the
            // request; entries keep coming until the counting looks at the control again.
            if (++counted == 1) control.Cancel("the answer took longer than 30 s");
        },
        [] {});
    // A date was counted whole before its deadline was looked at again: a
    // day of 14 million lines took seconds past it.
    EXPECT_GT(counted, 0u);
    // Below 50000 of the 200000 lines. The bound leaves room for a look at the control every so
    // many lines, and fails if the date is counted to its end.
    EXPECT_LT(counted, size_t{kLines} / 4);
}

}  // namespace
}  // namespace logpi

