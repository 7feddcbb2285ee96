// logcore forward's hold on its session: one forwarder to a state file, a
// TLS handshake that stalls retried until a collector answers, and a window
// that slides with each acknowledgement instead of waiting for all of them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/forward/cursor.h"
#include "host/forward/relp_client.h"
#include "host/forward/relp_frame.h"
#include "host/forward/state_lock.h"
#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using forward::StateLock;
using testing::ChildRun;
using testing::ChildSetup;
using testing::Collector;
using testing::LogcoreChild;
using ::testing::HasSubstr;

#if defined(LOGPI_EMULATED)
// Factor on the time limits that are multiplied by it: the default 30 seconds of AwaitEntries
// become 300 in an emulated build.
constexpr double kSlow = 10;
#else
constexpr double kSlow = 1;
#endif

constexpr const char* kDevice = "dev-1";

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used in the test
// body itself; inside a helper function it would leave only the helper and the test would run on.
// The do/while makes it one statement that takes a semicolon.
#define SKIP_WITHOUT_COLLECTOR()                                                 \
    do {                                                                         \
        const std::string missing = testing::CollectorMissing();                 \
        if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run"; \
    } while (0)

// A device's log folder of one day file, its lines as the plug-in writes
// them, and the state file a forwarder keeps beside it.
class Device {
  public:
    // The folder has to exist before Append writes the day file into it. Both members are already
    // initialised when this body runs, so numbering starts at entry 0.
    explicit Device(size_t entries) {
        mkdir(logs().c_str(), 0755);
        Append(entries);
    }
    std::string logs() const { return scratch_ / "logs"; }
    std::string day() const { return logs() + "/20261026.txt"; }
    std::string state() const { return scratch_ / "cursor"; }
    std::string path(const std::string& relative) const { return scratch_ / relative; }
    size_t entries() const { return entries_; }

    // Reads the day file back, adds `count` lines and writes the whole again. The numbering goes
    // on from the last call: after Device(3000), Append(20) adds the entries 3000 to 3019.
    void Append(size_t count) {
        std::string lines = testing::FileExists(day()) ? testing::ReadFile(day()) : "";
        for (size_t i = 0; i < count; ++i, ++entries_) {
            // Wraps after a day's worth of seconds, so that entry 86400 is stamped 00:00:00 again
            // and not 24:00:00.
            const size_t second = entries_ % 86400;
            char time[16];
            // Entry 3019 gives 3019 / 3600 = 0, 3019 / 60 % 60 = 50 and 3019 % 60 = 19, hence
            // 00:50:19: eight characters and the terminator, which fit the buffer.
            std::snprintf(time, sizeof time, "%02zu:%02zu:%02zu", second / 3600, second / 60 % 60,
                          second % 60);
            lines += std::string("TM=") + time + ";LV=50;PI=10000;TX=entry " +
                     std::to_string(entries_) + " <of the device> & more\n";
        }
        // The earlier lines stand unchanged at the front of what is written, so a byte offset a
        // forwarder saved for the shorter file still falls on the same line boundary.
        testing::WriteFile(day(), lines);
    }

    // Every forwarder of one Device is given the same state path. Two that run at once therefore
    // contend for its lock, and one started after another has ended resumes from the cursor it
    // left.
    std::unique_ptr<LogcoreChild> Forward(const std::string& url, size_t window,
                                          const std::vector<std::string>& extra = {}) const {
        ChildSetup setup;
        setup.arguments = {"forward", "-D",       logs(),  "--to",     url,
                           "--state", state(),    "--device", kDevice, "--window",
                           std::to_string(window)};
        // Appended after the fixed arguments; the TLS test passes its certificate options this
        // way.
        setup.arguments.insert(setup.arguments.end(), extra.begin(), extra.end());
        setup.environment = {"TZ=Europe/Berlin"};
        return std::make_unique<LogcoreChild>(setup);
    }

  private:
    // The log folder and the state file both lie in here, so a Device has to outlive its
    // forwarders. The tests declare the forwarder after the device, which destroys it first.
    testing::ScratchDirectory scratch_;
    size_t entries_ = 0;
};

// Gives an empty string while the collector has not created the day file, so a comparison with the
// device's file fails with a readable difference.
std::string Central(const Collector& collector) {
    const std::string day = collector.fleet() + "/" + kDevice + "/logs/20261026.txt";
    return testing::FileExists(day) ? testing::ReadFile(day) : "";
}

// Waits until the collector holds `count` different entries; bounded.
bool AwaitEntries(const Collector& collector, size_t count, double seconds = 30) {
    // Measured on the steady clock, which a change of the system time does not move: 30 seconds
    // become 30000 ms, or 300000 when emulated.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int64_t>(seconds * kSlow * 1000));
    while (std::chrono::steady_clock::now() < end) {
        if (testing::EntriesInLedger(collector) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Stops a forwarder that should have done better, for the failure's message.
std::string Why(LogcoreChild& forwarder) {
    // Killed first, so that the Wait for its error output need not last until a forwarder that
    // follows its folder ends by itself. gtest evaluates what is streamed into an assertion only
    // when that assertion fails, so `<< Why(*first)` leaves a forwarder alone as long as the test
    // goes well.
    forwarder.Signal(SIGKILL);
    return "forwarder:\n" + forwarder.Wait(10).err;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The inner scope is the point of the test: leaving it destroys the holder, and that alone has to
// free the lock for `again`. All three objects live in one process, so the lock must also hold
// between two users within a process, and the process named in the error is this one.
TEST(ForwardStateLock, IsHeldUntilItsHolderLetsGoAndNamesIt) {
    testing::ScratchDirectory scratch;
    const std::string state = scratch / "cursor";
    std::string error;
    {
        StateLock held;
        ASSERT_TRUE(held.Take(state, &error)) << error;
        EXPECT_EQ(testing::ReadFile(state + ".lock"), std::to_string(getpid()) + "\n");
        StateLock second;
        EXPECT_FALSE(second.Take(state, &error));
        EXPECT_EQ(error, state + " is in use by process " + std::to_string(getpid()));
    }
    StateLock again;
    EXPECT_TRUE(again.Take(state, &error)) << error;
}

// Takes the lock by hand and leaves the lock file empty, the state between a holder's locking and
// its writing of the pid. With no number to read, the error has to fall back to "another process".
TEST(ForwardStateLock, AHolderThatHasNotWrittenItsPidYetIsAnotherProcess) {
    testing::ScratchDirectory scratch;
    const std::string state = scratch / "cursor";
    const int fd = open((state + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A flock belongs to the open file description, not to the process, so this one conflicts with
    // a second open of the same file even from the same process.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    StateLock second;
    std::string error;
    EXPECT_FALSE(second.Take(state, &error));
    EXPECT_EQ(error, state + " is in use by another process");
    close(fd);
}

// Entries are counted in two ways here: EntriesInLedger, behind AwaitEntries, counts different
// entries, while LinesInLedger counts each receipt. Only the second grows when an entry is sent
// twice.
TEST(ForwardStateLock, ASecondForwarderOnTheSameStateIsRefusedAndNothingArrivesTwice) {
    SKIP_WITHOUT_COLLECTOR();
    Device device(3000);
    testing::ScratchDirectory home;
    Collector collector(home / "collector");
    ASSERT_TRUE(collector.Start()) << testing::ReadFile(collector.log());
    auto first = device.Forward(collector.url(), 64);
    // An entry at the collector shows that the first forwarder is past its start, so the second
    // one started below is the one that must be refused.
    ASSERT_TRUE(AwaitEntries(collector, 1)) << Why(*first);

    auto second = device.Forward(collector.url(), 64);
    // The second forwarder gets no signal: it has to give up by itself, with status 1 and the pid
    // of the first in its message.
    const ChildRun refused = second->Wait(10 * kSlow);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(device.state() + " is in use by process " +
                                       std::to_string(first->pid())));

    // The refused start must not have disturbed the holder, which still delivers all 3000 entries.
    ASSERT_TRUE(AwaitEntries(collector, device.entries())) << Why(*first);
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(30 * kSlow).status, 0);
    // The lock file stays, held by no one: the next forwarder takes it.
    device.Append(20);
    auto next = device.Forward(collector.url(), 64);
    ASSERT_TRUE(AwaitEntries(collector, device.entries())) << Why(*next);
    next->Signal(SIGTERM);
    const ChildRun ended = next->Wait(30 * kSlow);
    EXPECT_EQ(ended.status, 0) << ended.err;
    collector.Stop();
    // 3000 entries and the 20 appended make 3020 lines; one more would be an entry that arrived
    // twice across the restart.
    EXPECT_EQ(testing::LinesInLedger(collector), device.entries());
    EXPECT_EQ(Central(collector), testing::ReadFile(device.day()));
}

TEST(ForwardTlsHandshake, AStalledHandshakeIsRetriedUntilACollectorAnswers) {
    SKIP_WITHOUT_COLLECTOR();
    if (access("/usr/bin/certtool", X_OK) != 0) GTEST_SKIP() << "no certtool (gnutls-bin)";
    testing::ScratchDirectory home;
    testing::Certificates certificates(home / "certs");
    ASSERT_TRUE(certificates.made);
    Device device(200);
    // Only constructed here and started further down; its port is already known, and the silent
    // listener needs it.
    Collector collector(home / "collector",
                        testing::CollectorTls{certificates.pem("ca"), certificates.pem("collector"),
                                              certificates.key("collector"), {kDevice}});
    // At first, whatever answers the collector's address takes the connection and says nothing.
    testing::SilentListener silent(collector.port());
    ASSERT_TRUE(silent.listening());
    auto forwarder = device.Forward(
        collector.url(), 64,
        {"--tls", "--ca", certificates.pem("ca"), "--cert", certificates.pem("device"), "--key",
         certificates.key("device")});
    // The first handshake times out, and the forwarder comes back for another.
    ASSERT_TRUE(silent.AwaitAccepted(2, 30 * kSlow)) << Why(*forwarder);
    // The listener has to give up the port before the collector starts on the same one.
    silent.Close();
    ASSERT_TRUE(collector.Start()) << testing::ReadFile(collector.log());
    ASSERT_TRUE(AwaitEntries(collector, device.entries(), 60)) << Why(*forwarder);
    forwarder->Signal(SIGTERM);
    const ChildRun run = forwarder->Wait(30 * kSlow);
    EXPECT_EQ(run.status, 0) << run.err;
    // Two connections or more were accepted before the listener closed, yet the message may stand
    // only once: a forwarder that keeps failing in the same way must not repeat it at each try.
    EXPECT_EQ(Occurrences(run.err,
                          "cannot reach the collector: the TLS handshake timed out; retrying"),
              1u)
        << run.err;
    EXPECT_THAT(run.err, HasSubstr("reached the collector"));
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("refused")));
    collector.Stop();
    EXPECT_EQ(Central(collector), testing::ReadFile(device.day()));
}

// The collector's answers to three messages, written at once in this order;
// then it hangs up.
struct AnswersRow {
    const char* name;
    // Messages are numbered from 0 in the order they were queued. One that is not listed gets no
    // answer.
    std::vector<std::pair<size_t, const char*>> answers;  // the message, the answer
    size_t taken;  // acknowledged in a row from the first
    // The exact text that the client's Exchange leaves in its error when the session ends.
    const char* error;
};

// gtest finds this by the argument's namespace and prints the row's name where it would otherwise
// print its bytes.
void PrintTo(const AnswersRow& row, std::ostream* out) { *out << row.name; }

// In the last row message 0 is taken. Message 2 is answered too, but stands behind message 1, and
// that one is refused, so the count stays at 1 and the refusal is the error reported, not the
// hang-up that follows it.
AnswersRow kAnswersRows[] = {
    {"AnsweredInAnyOrderAllAreTakenOnceTheFirstIs",
     {{2, "200 OK"}, {1, "200 OK"}, {0, "200 OK"}}, 3, "the collector closed the connection"},
    {"AnswersAfterAnUnansweredOneWaitForIt",
     {{1, "200 OK"}, {2, "200 OK"}}, 0, "the collector closed the connection"},
    {"ARefusalEndsTheSessionAndKeepsWhatWasTakenBefore",
     {{0, "200 OK"}, {2, "200 OK"}, {1, "500 queue full"}}, 1,
     "the collector refused a message: 500 queue full"},
};

class ForwardRelpAnswers : public ::testing::TestWithParam<AnswersRow> {};

// A thread plays the collector on a loopback port chosen by the kernel, while the test body drives
// a RelpClient against it and adds up what it reports as acknowledged.
TEST_P(ForwardRelpAnswers, AreTakenInTheOrderTheMessagesWereQueued) {
    int port = 0;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // The thread uses the locals by reference, so it is joined before the listener is closed and
    // before they go out of scope. Its polls are bounded at 10 seconds each, which lets the join
    // return even if the client never connects or falls silent.
    std::thread collector([&] {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 10000) <= 0) return;
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        std::string input;
        std::vector<uint32_t> messages;
        while (messages.size() < 3) {
            pollfd wait{client, POLLIN, 0};
            char buffer[4096];
            if (poll(&wait, 1, 10000) <= 0) break;
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            input.append(buffer, static_cast<size_t>(got));
            forward::RelpFrame frame;
            forward::FrameParse parsed;
            // One read may bring several frames or only part of one. Each whole frame is handled
            // and cut from the front of `input`; a partial one stays there until the next read
            // completes it.
            while ((parsed = forward::ParseRelpFrame(input, 1 << 20, &frame)).status ==
                   forward::FrameStatus::kFrame) {
                std::string answer;
                if (frame.command == "open") {
                    forward::AppendRelpFrame(frame.txnr, "rsp", "200 OK\ncommands=syslog", &answer);
                    send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                } else if (frame.command == "syslog") {
                    // Kept in order of arrival, so that the message numbers of a row can index the
                    // transaction numbers that the client chose.
                    messages.push_back(frame.txnr);
                }
                input.erase(0, parsed.size);
            }
        }
        std::string answers;
        for (const auto& [message, answer] : GetParam().answers) {
            // Fewer than three messages are here if a poll timed out; an answer to a missing one
            // is left out.
            if (message < messages.size()) {
                forward::AppendRelpFrame(messages[message], "rsp", answer, &answers);
            }
        }
        // All answers go out in a single send, so their order in the row is the order in which the
        // client reads them.
        send(client, answers.data(), answers.size(), MSG_NOSIGNAL);
        close(client);
    });

    forward::RelpClient client;
    forward::Endpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = std::to_string(port);
    std::string error;
    const bool open = client.Connect(endpoint, 5000, &error) == forward::ConnectResult::kOpen;
    // An ASSERT here would return with the thread still joinable, and destroying a joinable
    // std::thread ends the program. The test therefore goes on to the join with `open` false.
    EXPECT_TRUE(open) << error;
    size_t taken = 0;
    if (open) {
        for (const char* message : {"one", "two", "three"}) client.Queue(message);
        bool woken = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Exchange returns false once the session is over, which is how each row ends; the 10
        // seconds only bound a client that never notices.
        while (client.Exchange(100, {}, &woken, &error) && std::chrono::steady_clock::now() < end) {
            taken += client.TakeAcknowledged();
        }
        // The Exchange that returned false may have read answers as well, so what it acknowledged
        // is collected once more after the loop.
        taken += client.TakeAcknowledged();
    }
    collector.join();
    close(listener);
    EXPECT_EQ(taken, GetParam().taken);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_FALSE(client.connected());
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardRelpAnswers, ::testing::ValuesIn(kAnswersRows),
                         [](const auto& row) { return std::string(row.param.name); });

// A collector that answers the open, then holds back every acknowledgement
// until `window` messages are unanswered; then, once nothing more came for a
// moment, answers the oldest of them alone. Once `total` messages came, it
// answers all. It counts what came while `window` were unanswered.
class StingyCollector {
  public:
    StingyCollector(size_t window, size_t total) : window_(window), total_(total) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the listener and the port are set, because Serve uses the listener at
        // once.
        thread_ = std::thread([this] { Serve(); });
    }
    ~StingyCollector() {
        // Serve and Talk look at the flag at least every 50 ms while nothing arrives, so the join
        // is short. The listener is closed only after it, since the thread may still be polling
        // it.
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    std::string url() const { return "relp://127.0.0.1:" + std::to_string(port_); }
    size_t received() const { return received_; }
    size_t overruns() const { return overruns_; }
    size_t sessions() const { return sessions_; }

    bool AwaitReceived(size_t count, double seconds) const {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * kSlow * 1000));
        while (received_ < count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return received_ >= count;
    }

  private:
    // Serves one connection at a time; another one waits in the listen queue until Talk returns. A
    // forwarder that reconnects therefore shows as a second session.
    void Serve() {
        while (!stop_) {
            pollfd wait{listener_, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0) continue;
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++sessions_;
            Talk(client);
            close(client);
        }
    }

    static void Answer(int client, uint32_t txnr, const std::string& data) {
        std::string frame;
        forward::AppendRelpFrame(txnr, "rsp", data, &frame);
        send(client, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    // With a window of 8, eight unanswered messages make it full. After 50 ms of silence the
    // oldest is answered, seven remain, and the forwarder may send exactly one more. A forwarder
    // that sends beyond its window has those 50 ms in which to be caught.
    void Talk(int client) {
        std::string input;
        std::deque<uint32_t> unanswered;
        while (!stop_) {
            const bool full = unanswered.size() >= window_;
            pollfd wait{client, POLLIN, 0};
            const int ready = poll(&wait, 1, full ? 50 : 20);
            if (ready == 0) {
                if (full) {
                    Answer(client, unanswered.front(), "200 OK");
                    unanswered.pop_front();
                }
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) return;
            input.append(buffer, static_cast<size_t>(got));
            forward::RelpFrame frame;
            forward::FrameParse parsed;
            while ((parsed = forward::ParseRelpFrame(input, 1 << 20, &frame)).status ==
                   forward::FrameStatus::kFrame) {
                if (frame.command == "open") {
                    Answer(client, frame.txnr, "200 OK\nrelp_version=0\ncommands=syslog");
                } else if (frame.command == "syslog") {
                    // Tested before the message is added: the eighth still finds seven waiting, a
                    // ninth finds eight and counts as an overrun.
                    if (unanswered.size() >= window_) ++overruns_;
                    unanswered.push_back(frame.txnr);
                    // A manifest takes its place in the window, and is no entry.
                    if (frame.data.find(" manifest [logpimanifest@") == std::string::npos) {
                        ++received_;
                    }
                } else if (frame.command == "close") {
                    Answer(client, frame.txnr, "200 OK");
                    return;
                }
                input.erase(0, parsed.size);
            }
            // `parsed` holds the result that ended the loop above: either a malformed frame, which
            // ends the session, or an incomplete one, which waits for more bytes.
            if (parsed.status == forward::FrameStatus::kMalformed) return;
            // Stays true once reached, so later messages are answered in the same pass and the
            // forwarder can finish without a pause for each.
            if (received_ >= total_) {
                for (const uint32_t txnr : unanswered) Answer(client, txnr, "200 OK");
                unanswered.clear();
            }
        }
    }

    const size_t window_, total_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Written by the serving thread and read by the test's, hence atomic.
    std::atomic<size_t> received_{0}, overruns_{0}, sessions_{0};
    std::thread thread_;
};

// Five windows of 8 are 40 entries; the message with the device's facts makes 41, and a manifest
// is left out of that count by the collector.
TEST(ForwardWindow, EachAcknowledgementLetsOneMoreMessageGoAndNeverMoreThanTheWindow) {
    constexpr size_t kWindow = 8;
    Device device(5 * kWindow);
    StingyCollector collector(kWindow, device.entries() + 1);
    auto forwarder = device.Forward(collector.url(), kWindow);
    // Each message beyond the first window went after one acknowledgement,
    // with the rest of the window still unanswered; the device's facts
    // went first, in the window as an entry does.
    const size_t messages = device.entries() + 1;
    ASSERT_TRUE(collector.AwaitReceived(messages, 30)) << Why(*forwarder);
    forwarder->Signal(SIGTERM);
    const ChildRun run = forwarder->Wait(30 * kSlow);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(collector.overruns(), 0u);
    EXPECT_EQ(collector.sessions(), 1u) << run.err;
    EXPECT_EQ(collector.received(), messages);
    const std::optional<forward::ForwardState> state =
        forward::ParseState(testing::ReadFile(device.state()));
    // ParseState gives no value for a text it cannot read, so that is ruled out before the only
    // day file's entry is used.
    ASSERT_TRUE(state && state->files.size() == 1u);
    // The saved offset has reached the end of the day file, so the acknowledgement of the last
    // entry was recorded before the forwarder ended.
    EXPECT_EQ(state->files[0].offset, testing::ReadFile(device.day()).size());
}

}  // namespace
}  // namespace logpi
