// A writer killed with SIGKILL at a random moment loses nothing it had
// acknowledged: the child process loads the real library and writes numbered
// messages, reporting each one Write accepted through a pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/core/reference_core.h"
#include "tests/reliability_support.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using host::PluginLibrary;
using host::ReferenceCore;

// Day files show this sender in hexadecimal without a prefix, as PI=30000, which the messageLine
// pattern in the test spells out. Change both together.
constexpr uint32_t kSender = 0x30000;

// The tail cycles through 0 to 52 letters, so line lengths vary and a kill can land at different
// offsets. Number 55 gives "message 55 xx"; number 53 ends in the space, which the patterns accept
// through "x*".
std::string Message(uint32_t number) {
    return "message " + std::to_string(number) + " " + std::string(number % 53, 'x');
}

// Runs in the forked child and leaves through _exit, so that the exit handlers and buffered output
// inherited from the test process are not run twice. Codes 3 to 6 tell which step failed.
[[noreturn]] void WriteUntilKilled(int ack) {
    std::string error;
    auto library = PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
    if (!library) _exit(3);
    ReferenceCore core(*library);
    core.keepMessages = false;
    core.Load();
    if (core.Open() != 0) _exit(4);
    for (uint32_t number = 0; number < 1000000; ++number) {
        if (core.WriteText(kSender, Message(number)) != 0) _exit(5);
        // The acknowledgement follows the accepted write, so at most one message can be stored
        // without being reported. A full pipe blocks the child here, which keeps that bound.
        if (write(ack, &number, sizeof number) != sizeof number) _exit(6);
    }
    _exit(0);
}

// Every acknowledged number, in the order acknowledged; -1 when the child failed.
std::vector<uint32_t> RunAndKill(std::mt19937& random, int* childStatus) {
    int channel[2];
    // An empty result makes the caller's check for acknowledged messages fail.
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        WriteUntilKilled(channel[1]);
    }
    // The parent must give up its copy of the write end, or the draining loop below would never
    // see end of file after the child dies.
    close(channel[1]);
    std::vector<uint32_t> acknowledged;
    uint32_t number;
    // Waits for the first acknowledgement, so the random delay of 0 to 30 ms starts once the child
    // is writing and not while it loads the library. If the child exits early, the read returns 0
    // and no signal is sent.
    if (read(channel[0], &number, sizeof number) == sizeof number) {
        acknowledged.push_back(number);
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
        kill(child, SIGKILL);
    }
    waitpid(child, childStatus, 0);
    // Bytes already in the pipe outlive the writer, so the numbers sent before the kill are still
    // collected here.
    while (read(channel[0], &number, sizeof number) == sizeof number)
        acknowledged.push_back(number);
    close(channel[0]);
    return acknowledged;
}

TEST(ReliabilityKill, AcknowledgedMessagesSurviveSigkill) {
    const int runs = std::getenv("LOGPI_LONG") != nullptr ? 200 : 20;
    // The seed appears in the trace of every failure, which allows the same delays to be drawn
    // again, though the scheduling still varies.
    const unsigned seed = static_cast<unsigned>(std::time(nullptr));
    std::mt19937 random(seed);
    static const std::regex messageLine(
        "TM=\\d\\d:\\d\\d:\\d\\d;LV=50;PI=30000;TX=message (\\d+) x*");
    static const std::regex ownLine("TM=\\d\\d:\\d\\d:\\d\\d;LV=(25|50);PI=80000;TX=[^\\n]*");
    static const std::regex entry(">message (\\d+) x*</invalid>");
    size_t totalAcknowledged = 0;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run << ", seed " << seed);
        testing::ScratchDirectory scratch;
        int childStatus = 0;
        const std::vector<uint32_t> acknowledged = RunAndKill(random, &childStatus);
        ASSERT_FALSE(acknowledged.empty())
            << "the child acknowledged nothing, status " << childStatus;
        // Death by signal is the normal end; exit code 0 means the child wrote all its messages
        // first.
        ASSERT_TRUE(WIFSIGNALED(childStatus) ||
                    (WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0))
            << "the child failed on its own, status " << childStatus;
        for (size_t i = 0; i < acknowledged.size(); ++i) ASSERT_EQ(acknowledged[i], i);
        totalAcknowledged += acknowledged.size();

        // Day files in date order: a run across midnight has two.
        std::vector<uint32_t> stored;
        const std::vector<std::string> names = testing::ListNames(scratch / "logs");
        for (size_t f = 0; f < names.size(); ++f) {
            bool lastIsWhole = true;
            const auto lines =
                reliability::Lines(testing::ReadFile(scratch / "logs/" + names[f]), &lastIsWhole);
            for (size_t i = 0; i < lines.size(); ++i) {
                std::smatch match;
                if (std::regex_match(lines[i], match, messageLine)) {
                    stored.push_back(static_cast<uint32_t>(std::stoul(match[1])));
                } else if (!std::regex_match(lines[i], ownLine)) {
                    // Only the very last line of the last file may be cut short, and only if it
                    // has no line feed. An unknown line elsewhere is damage.
                    EXPECT_TRUE(f + 1 == names.size() && i + 1 == lines.size() && !lastIsWhole)
                        << names[f] << " line " << i + 1 << " is damaged: " << lines[i];
                }
            }
        }
        // With n acknowledgements the files must hold n or n + 1 messages: the kill may fall
        // between the write and its report. The loop after these checks rules out gaps, repeats
        // and swapped lines.
        ASSERT_GE(stored.size(), acknowledged.size()) << "acknowledged messages are missing";
        EXPECT_LE(stored.size(), acknowledged.size() + 1) << "more stored than was written";
        for (size_t i = 0; i < stored.size(); ++i) ASSERT_EQ(stored[i], i) << "out of order";

        // After a restart, a search finds every acknowledged message once.
        std::string error;
        auto library = PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
        ASSERT_NE(library, nullptr) << error;
        ReferenceCore core(*library);
        core.Load();
        ASSERT_EQ(core.Open(), 0);
        const int64_t now = std::time(nullptr);
        // The range runs from two days back to one day ahead, so a run across midnight stays
        // inside it.
        ASSERT_EQ(core.Read(kSender, reliability::SearchRequest(now - 2 * 86400, now + 86400)), 0);
        // The extra slot takes the one message that may be stored but unacknowledged; it is
        // counted but not checked.
        std::vector<size_t> found(acknowledged.size() + 1, 0);
        for (const auto& message : core.messages()) {
            // One message from the core can carry several entries, so each text is searched
            // repeatedly.
            for (std::sregex_iterator it(message.text.begin(), message.text.end(), entry), end;
                 it != end; ++it) {
                const size_t number = std::stoul((*it)[1]);
                if (number < found.size()) ++found[number];
            }
        }
        for (size_t number = 0; number < acknowledged.size(); ++number) {
            ASSERT_EQ(found[number], 1u) << "message " << number << " after the restart";
        }
        core.Close();
        core.Unload();
    }
    std::printf("kill -9: %d runs, %zu acknowledged messages, none lost\n", runs,
                totalAcknowledged);
}

}  // namespace
}  // namespace logpi
