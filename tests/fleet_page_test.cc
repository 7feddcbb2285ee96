// docs/fleet.md runs as written: the commands of its demo, in order, in a
// scratch folder with the build's logcore and a real rsyslogd, each one's
// output compared with the page's; its rsyslog snippets pass rsyslogd -N1;
// the configuration's own `serve` example reads the tree.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/store_server.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using ::testing::HasSubstr;

// The shipped configuration names its writer by this path. The tests that run rsyslogd with it
// swap the path for the one SourceWriter() gives, so nothing needs to be installed. The swap is
// plain text: a path that no longer matches the configuration would be left as it is, without an
// error.
constexpr const char* kWriter = "/usr/libexec/logpi/logpi-fleet-write";
constexpr const char* kInstalledConf = "/usr/share/doc/logpi/rsyslog/logpi-fleet.conf";
// The page's day, shown where the run has today's.
constexpr const char* kPageDay = "20261226";
// The same day as kPageDay, with dashes. A replacement of one form does not touch the other, so
// the page, kPageDay and this constant have to change together.
constexpr const char* kPageDate = "2026-12-26";

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = text->find(from); at != std::string::npos;
         at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

// The fenced block after `marker`, without its fences.
std::string BlockAfter(const std::string& page, const std::string& marker) {
    // A missing marker gives an empty string, which the callers have to assert on; otherwise a
    // renamed marker would leave a test with nothing to check.
    const size_t at = page.find(marker);
    if (at == std::string::npos) return "";
    // The body starts behind the line feed of the opening fence, which skips a language name on
    // it. The closing fence is searched from that same line feed, so an empty block gives "". For
    // "```sh\n$ ls\n```" the body starts at 6 and the closing match is at 10, which gives the five
    // characters "$ ls\n", the last line feed kept.
    const size_t body = page.find('\n', page.find("```", at)) + 1;
    return page.substr(body, page.find("\n```", body - 1) + 1 - body);
}

// One command of a demo and what the page shows below it. The output has a line feed after each
// line, the same form in which ExpectDemoRuns collects the real output.
struct Step {
    std::string command;  // continuation lines joined by line feeds
    std::string output;
};

// "$ " starts a command, "> " goes on with it, anything else is its output.
std::vector<Step> Steps(const std::string& block) {
    // The lines "$ a", "> b", "c" become one step with the command "a\nb" and the output "c\n". A
    // "> " line continues the command only while no output has been seen; after that it is output.
    // Lines before the first "$ " are dropped.
    std::vector<Step> steps;
    for (const std::string& line : testing::SplitLines(block)) {
        if (line.rfind("$ ", 0) == 0) {
            steps.push_back({line.substr(2), ""});
        } else if (line.rfind("> ", 0) == 0 && !steps.empty() && steps.back().output.empty()) {
            steps.back().command += "\n" + line.substr(2);
        } else if (!steps.empty()) {
            steps.back().output += line + "\n";
        }
    }
    return steps;
}

// The text must fit in 15 characters and its terminator, since strftime leaves the buffer
// unspecified when it does not. The longest format used here, "%Y-%m-%d", needs 10.
std::string Today(const char* format) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof text, format, &local);
    return text;
}

// A skip in SetUp also keeps the test body from running. googletest builds a new fixture for each
// test, so the page is read again and every test has its own scratch folder.
class FleetPage : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = testing::CollectorMissing();
        if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run";
    }
    // A PATH on which `logcore` is the build's, as an install puts it on
    // one: under its own name, also where the build starts it through an
    // emulator's script.
    std::string PathWithLogcore(const std::string& rest) {
        // The bin folder goes in front of `rest`, so the build's logcore wins over an installed
        // one. Call this once per test: a second symlink of the same name fails and is reported.
        const std::string bin = scratch_ / "bin";
        mkdir(bin.c_str(), 0755);
        EXPECT_EQ(symlink(LOGCORE_PATH, (bin + "/logcore").c_str()), 0) << std::strerror(errno);
        return bin + ":" + rest;
    }

    const std::string page_ = testing::ReadFile(LOGPI_FLEET_PAGE);
    testing::ScopedTimeZone zone_{"Europe/Berlin"};
    testing::ScratchDirectory scratch_;
};

// The demo after `marker` runs, each command's `edits` made, and prints what
// the page shows, with `shown` made in it.
using Edits = std::vector<std::pair<std::string, std::string>>;

// All steps run in one bash script, so a variable set in one command, such as PORT, is still there
// in the next. Marker lines cut the common output back into one part per step. The assertions and
// skips in here return only from this function, so a caller should have nothing left to do after
// it.
void ExpectDemoRuns(const std::string& page, const std::string& marker, const Edits& edits,
                    const Edits& shown, const std::string& directory, const std::string& path) {
    const std::vector<Step> steps = Steps(BlockAfter(page, marker));
    ASSERT_FALSE(steps.empty()) << "no demo in the page";
    // Errors go into the same stream as normal output, in the order they are written, as a reader
    // of the page would see them in a terminal.
    std::string script = "exec 2>&1\n";
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string command = steps[i].command;
        for (const auto& [from, to] : edits) ReplaceAll(&command, from, to);
        // The marker is recognised only at the start of a line, so a command's output has to end
        // with a line feed. Output that itself starts with "@@" would be taken for a marker.
        script += "echo @@" + std::to_string(i) + "\n" + command + "\n";
    }
    script += "echo @@end\n";
    // The day is kept from before the run and compared again after it. If it changed in between,
    // the output may hold either date and cannot be compared with the page.
    const std::string day = Today("%Y%m%d");
    // The entries are written at 00:00:01 and :02 of today.
    if (Today("%H%M%S") < "000010") GTEST_SKIP() << "too close to midnight";
    const std::string said =
        testing::RunBash(script, directory, {"PATH=" + path, "NO_COLOR=1"}, {"LOGPI_PLUGIN"}, 120);
    if (Today("%Y%m%d") != day) GTEST_SKIP() << "midnight passed during the run";

    // One part more than there are steps, for what is printed after "@@end". With three steps,
    // "@@2" selects part 2 and "@@end" part 3.
    std::vector<std::string> outputs(steps.size() + 1);
    // Until the first marker no part is selected, and lines seen so far are dropped.
    int at = -1;
    for (const std::string& line : testing::SplitLines(said)) {
        if (line.rfind("@@", 0) == 0) {
            at = line == "@@end" ? static_cast<int>(steps.size()) : std::stoi(line.substr(2));
        } else if (at >= 0) {
            outputs[static_cast<size_t>(at)] += line + "\n";
        }
    }
    // Without the end marker the script stopped early, and the comparisons below would only blame
    // the steps that did not run. The whole output is shown instead.
    ASSERT_THAT(said, HasSubstr("@@end")) << said;
    for (size_t i = 0; i < steps.size(); ++i) {
        std::string expected = steps[i].output;
        // The page's day is replaced in both of its forms before the caller's `shown` edits are
        // made, so those edits work on text that already has today's date.
        ReplaceAll(&expected, kPageDay, day);
        ReplaceAll(&expected, kPageDate, Today("%Y-%m-%d"));
        for (const auto& [from, to] : shown) ReplaceAll(&expected, from, to);
        EXPECT_EQ(outputs[i], expected) << "$ " << steps[i].command;
    }
    EXPECT_EQ(outputs[steps.size()], "");
}

// The day files' writer beside the configuration in the source tree.
std::string SourceWriter() {
    // The name is put behind the last slash. A path without a slash gives npos, and adding 1 wraps
    // it to 0, so the result is the bare file name.
    const std::string conf = LOGPI_FLEET_CONF;
    return conf.substr(0, conf.rfind('/') + 1) + "logpi-fleet-write";
}

TEST_F(FleetPage, TheDemosCommandsRunInOrderAndPrintWhatThePageShows) {
    // The installed configuration is the source tree's, its writer beside it.
    std::string conf = testing::ReadFile(LOGPI_FLEET_CONF);
    ReplaceAll(&conf, kWriter, SourceWriter());
    testing::WriteFile(scratch_ / "shipped.conf", conf);
    // A free port replaces the page's fixed one, so the demo does not collide with a collector
    // that already listens there.
    const std::string port = std::to_string(testing::FreePort());
    // Nothing but the date is edited in the expected output, so what the page shows must contain
    // neither the demo folder nor the port.
    ExpectDemoRuns(page_, "<!-- fleet-demo -->",
                   {{"/tmp/fleetdemo", scratch_ / "demo"},
                    {kInstalledConf, scratch_ / "shipped.conf"},
                    {"PORT=2514", "PORT=" + port}},
                   {}, scratch_.path(), PathWithLogcore("/usr/sbin:/usr/bin:/bin"));
}

TEST_F(FleetPage, TheStoreDemoRunsAndTheStoreHoldsWhatThePageShows) {
    const std::string missing = testing::StoreMissing();
    if (!missing.empty()) GTEST_SKIP() << missing << ": no store to run";
    if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl to ask the store";
    // The server is a local object and lives until the end of the test, so it is still there while
    // the demo's commands query it.
    testing::StoreServer store(scratch_ / "store");
    ASSERT_TRUE(store.Start());
    // The installed configurations are the source tree's, with the build's logcore.
    const std::string shipped = scratch_ / "shipped";
    mkdir(shipped.c_str(), 0755);
    std::string fleet = testing::ReadFile(LOGPI_FLEET_CONF);
    ReplaceAll(&fleet, kWriter, SourceWriter());
    testing::WriteFile(shipped + "/logpi-fleet.conf", fleet);
    std::string storeConf = testing::ReadFile(LOGPI_STORE_CONF);
    // Left as it is, this path would make the collector start an installed logcore, or none, in
    // place of the build's.
    ReplaceAll(&storeConf, "/usr/bin/logcore", LOGCORE_PATH);
    testing::WriteFile(shipped + "/logpi-store.conf", storeConf);
    const std::string port = std::to_string(testing::FreePort());
    // The store's address occurs in the commands and in what they print, so it is replaced in both
    // lists.
    ExpectDemoRuns(page_, "<!-- store-demo -->",
                   {{"/tmp/storedemo", scratch_ / "demo"},
                    {"DIR=/usr/share/doc/logpi/rsyslog", "DIR=" + shipped},
                    {"PORT=2514", "PORT=" + port},
                    {"STORE=http://127.0.0.1:8123", "STORE=" + store.url()}},
                   {{"http://127.0.0.1:8123", store.url()}}, scratch_.path(),
                   PathWithLogcore("/usr/sbin:/usr/bin:/bin"));
}

TEST_F(FleetPage, ItsRsyslogSnippetsAreValidConfigurations) {
    const std::string global = "global(workDirectory=\"" + scratch_.path() + "\")\n";
    // The relay: a whole configuration of its own.
    const std::string relay = BlockAfter(page_, "<!-- rsyslog: relay -->");
    // These two also fail on an empty block, that is, on a missing marker. The settings they look
    // for are the ones TheRelayPassesLongEntriesAndTabsUnchanged depends on.
    ASSERT_THAT(relay, HasSubstr("maxMessageSize"));
    ASSERT_THAT(relay, HasSubstr("parser.escapeControlCharactersOnReceive=\"off\""));
    testing::WriteFile(scratch_ / "relay.conf", global + relay);
    EXPECT_EQ(testing::ConfigurationFaults(scratch_ / "relay.conf"), "") << relay;

    // The second destination: its module at the top of the collector's
    // configuration, its action in the ruleset before the last stop.
    const std::string module = BlockAfter(page_, "<!-- rsyslog: second-destination-module -->");
    const std::string action = BlockAfter(page_, "<!-- rsyslog: second-destination-action -->");
    ASSERT_FALSE(module.empty());
    ASSERT_FALSE(action.empty());
    std::string conf = testing::ReadFile(LOGPI_FLEET_CONF);
    // In rsyslog, `stop` ends the processing of a message, so an action placed behind it would not
    // be reached. The last match is taken because the text may occur earlier too.
    const size_t last = conf.rfind("  stop\n}");
    ASSERT_NE(last, std::string::npos);
    conf.insert(last, action);
    testing::WriteFile(scratch_ / "collector.conf", global + module + conf);
    EXPECT_EQ(testing::ConfigurationFaults(scratch_ / "collector.conf"), "") << module << action;
}

// rsyslogd on `conf`, in the foreground, for the life of the object.
class Rsyslogd {
  public:
    Rsyslogd(const std::string& conf, const std::string& pidFile, const std::string& log) {
        // The option -n keeps rsyslogd in the foreground, so pid_ is the daemon itself and the
        // destructor can signal it and wait for it. A daemon that detached would leave pid_ naming
        // a process that has already ended.
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            execl("/usr/sbin/rsyslogd", "rsyslogd", "-n", "-f", conf.c_str(), "-i", pidFile.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves the copied googletest state alone: no
            // exit handlers run and no buffered output is written twice.
            _exit(127);
        }
    }
    ~Rsyslogd() {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 400 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) usleep(25000);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    pid_t pid_ = -1;
};

TEST_F(FleetPage, TheRelayPassesLongEntriesAndTabsUnchanged) {
    testing::Collector centre(scratch_ / "centre");
    ASSERT_TRUE(centre.Start()) << testing::ReadFile(centre.log());
    std::string relay = BlockAfter(page_, "<!-- rsyslog: relay -->");
    const std::string port = std::to_string(testing::FreePort());
    // The relay's input and its target both use port 2514. Matching the text around the port lets
    // each get its own number; replacing the port alone would make the relay forward to itself.
    ReplaceAll(&relay, "input(type=\"imrelp\" port=\"2514\"",
               "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" + port + "\"");
    ReplaceAll(&relay, "target=\"collector.example\" port=\"2514\"",
               "target=\"127.0.0.1\" port=\"" + std::to_string(centre.port()) + "\"");
    mkdir((scratch_ / "relay").c_str(), 0755);
    testing::WriteFile(scratch_ / "relay/rsyslog.conf",
                       "global(workDirectory=\"" + scratch_ / "relay" + "\")\n" + relay);
    Rsyslogd relayd(scratch_ / "relay/rsyslog.conf", scratch_ / "relay/pid",
                    scratch_ / "relay/rsyslogd.out");

    mkdir((scratch_ / "logs").c_str(), 0755);
    // The first entry has 20480 characters of text, more than rsyslog's default message limit of 8
    // KiB. The second holds a raw tab, which rsyslog escapes by default. Both arrive unchanged
    // only if the relay's settings take effect.
    const std::string lines = "TM=09:00:00;LV=50;PI=10000;TX=" + std::string(20 * 1024, 'x') +
                              "\nTM=09:00:01;LV=50;PI=10000;TX=a\tTAB\n";
    testing::WriteFile(scratch_ / "logs/20261226.txt", lines);
    testing::ChildSetup setup;
    setup.arguments = {"forward",
                       "-D",
                       scratch_ / "logs",
                       "--to",
                       "relp://127.0.0.1:" + port,
                       "--state",
                       scratch_ / "cursor",
                       "--device",
                       "gw-7"};
    setup.environment = {"TZ=Europe/Berlin"};
    testing::LogcoreChild forwarder(setup);
    const std::string central = centre.fleet() + "/gw-7/logs/20261226.txt";
    // Waits up to 15 seconds, 300 times 50 ms. The size is compared with >= so that content that
    // is too long ends the wait as well and is judged below.
    for (int i = 0; i < 300; ++i) {
        if (testing::FileExists(central) && testing::ReadFile(central).size() >= lines.size())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    forwarder.Signal(SIGTERM);
    const testing::ChildRun run = forwarder.Wait(30);
    centre.Stop();
    ASSERT_TRUE(testing::FileExists(central))
        << run.err << testing::ReadFile(scratch_ / "relay/rsyslogd.out");
    // Compared as a boolean so that a failure does not print more than 20 KiB twice; the first 200
    // bytes are shown instead.
    EXPECT_TRUE(testing::ReadFile(central) == lines)
        << "the centre's day file is not the device's:\n"
        << testing::ReadFile(central).substr(0, 200);
}

TEST_F(FleetPage, TheConfigurationsServeExampleReadsEveryDevice) {
    const std::string conf = testing::ReadFile(LOGPI_FLEET_CONF);
    const size_t at = conf.find("`logcore serve ");
    ASSERT_NE(at, std::string::npos) << "no serve example in the configuration's comment";
    // Takes what lies between the two backticks: with the opening one at 10 and the closing one at
    // 40, the 29 characters from 11 to 39.
    std::string command = conf.substr(at + 1, conf.find('`', at + 1) - at - 1);
    ReplaceAll(&command, "/srv/fleet/", scratch_ / "fleet/");
    mkdir((scratch_ / "fleet").c_str(), 0755);
    for (const std::string device : {"gw-7", "gw-8"}) {
        mkdir((scratch_ / "fleet/" + device).c_str(), 0755);
        mkdir((scratch_ / "fleet/" + device + "/logs").c_str(), 0755);
        testing::WriteFile(scratch_ / "fleet/" + device + "/logs/20261226.txt",
                           "TM=09:00:00;LV=50;PI=10000;TX=one\n");
    }
    const std::string port = std::to_string(testing::FreePort());
    // The server runs in the background with its output discarded, so `said` holds only the HTTP
    // response. The loop tries to connect up to 100 times, 0.1 seconds apart; each try runs in a
    // subshell, which closes its connection again. "Connection: close" makes the server end the
    // connection after the answer, without which cat would keep waiting.
    const std::string said = testing::RunBash(
        command + " --listen 127.0.0.1:" + port + " >/dev/null 2>&1 & serve=$!\n" +
                    "for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/" + port +
                    ") 2>/dev/null && break; sleep 0.1; done\n"
                    "exec 3<>/dev/tcp/127.0.0.1/" +
                    port + "; printf 'GET /api/info HTTP/1.1\\r\\nHost: 127.0.0.1:" + port +
                    "\\r\\nConnection: close\\r\\n\\r\\n' >&3; cat <&3; kill $serve\n",
        scratch_.path(), {"PATH=" + PathWithLogcore("/usr/bin:/bin"), "NO_COLOR=1"}, {"LOGPI_PLUGIN"},
        30);
    // The text is matched as a whole, so the folders must come in this order and no other folder
    // may be listed.
    EXPECT_THAT(said, HasSubstr("\"folders\":[\"gw-7\",\"gw-8\"]")) << command << "\n" << said;
    EXPECT_THAT(said, HasSubstr("\"errors\":[]")) << command << "\n" << said;
}

}  // namespace
}  // namespace logpi
