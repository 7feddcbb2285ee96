// logcore forward against a real rsyslogd, byte for byte: control bytes,
// bytes that are no UTF-8 and zero bytes in a text arrive as the device
// stored them, a long line arrives whole, and a line longer than a reader
// takes arrives as a note of the bytes left out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/reader/escaped_text.h"
#include "host/reader/folder_tail.h"
#include "search/log_line_parser.h"
#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::ChildRun;
using ::testing::HasSubstr;

constexpr const char* kDay = "20261024.txt";

std::string Line(int second, const std::string& text) {
    char clock[32];
    std::snprintf(clock, sizeof clock, "10:%02d:%02d", second / 60 % 60, second % 60);
    return std::string("TM=") + clock + ";LV=50;PI=10000;TX=" + text;
}

// Every byte but the line feed and ';', which the writer never stores.
std::string AllBytesBut(int low, int high) {
    std::string text;
    for (int b = low; b <= high; ++b) {
        if (b != '\n' && b != ';') text += static_cast<char>(b);
    }
    return text;
}

// The lines of a device's day file: the texts a collector could mangle.
// The overlong ones, which only a note tells of, come after `kept`.
struct DeviceLines {
    std::vector<std::string> kept;
    std::vector<std::string> overlong;
};

DeviceLines Device() {
    using namespace std::string_literals;
    DeviceLines lines;
    int second = 0;
    const auto add = [&](const std::string& text) { lines.kept.push_back(Line(second++, text)); };
    add("plain");
    for (int b = 1; b < 0x20; ++b) {
        if (b == '\n') continue;
        add("byte "s + static_cast<char>(b) + " between, and at the end" + static_cast<char>(b));
    }
    add("delete \x7f and escape \x1b[31m red");
    add(AllBytesBut(0x20, 0x7f));
    add("no UTF-8: " + AllBytesBut(0x80, 0xff) + " and a cut sequence \xc3");
    add("\xef\xbb\xbf a byte order mark first");
    add(" a blank first, two last  ");
    add("before\0after"s);
    add("\0"s);
    add("at the end\0"s);
    add("zero \0 backslash \\ and both \\\0 \\0 \\\\0"s);
    add("no zero byte: \\0 and \\\\ stay as they are");
    std::string wide;
    for (int i = 0; wide.size() < 200 * 1024; ++i) {
        wide += "part " + std::to_string(i) + "\t\xff\xfe\x01 ";
    }
    add(wide);
    add("after the long line");
    lines.overlong = {Line(second++, std::string(2 << 20, 'w')),
                      // Short enough as stored, too long once escaped.
                      Line(second++, std::string(reader::kLongestLine - 100, '\0'))};
    return lines;
}

// What `logcore search` shows of a folder, without the folder's name.
std::vector<std::string> Searched(const std::string& logs) {
    const ChildRun run = testing::RunLogcore(
        {"search", "-D", logs, "--format", "jsonl", "--since", "@0", "--until", "@2147483646"},
        {"TZ=UTC0"});
    std::vector<std::string> entries;
    for (const std::string& line : testing::SplitLines(run.out)) {
        nlohmann::json entry = nlohmann::json::parse(line);
        entry.erase("folder");
        entry.erase("day_file");
        entry.erase("cursor");
        entries.push_back(entry.dump());
    }
    return entries;
}

TEST(ForwardBytes, EveryByteOfATextArrivesAndALineLongerThanAReaderTakesIsANote) {
    const std::string missing = testing::CollectorMissing();
    if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run";
    testing::ScratchDirectory scratch;
    testing::ScopedTimeZone zone("UTC0");
    const std::string device = scratch / "device", expected = scratch / "expected";
    ASSERT_EQ(mkdir(device.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(expected.c_str(), 0755), 0);
    const DeviceLines lines = Device();
    std::string kept;
    for (const std::string& line : lines.kept) kept += line + "\n";
    const std::string noted = lines.overlong[0] + "\n", escaped = lines.overlong[1] + "\n";
    testing::WriteFile(device + "/" + kDay, kept + noted + escaped + Line(999, "the last") + "\n");
    testing::WriteFile(expected + "/" + kDay, kept + Line(999, "the last") + "\n");

    testing::Collector collector(scratch / "collector");
    ASSERT_TRUE(collector.Start()) << testing::ReadFile(collector.log());
    testing::ChildSetup setup;
    setup.arguments = {
        "forward",  "-D",    device,    "--to", collector.url(), "--state", scratch / "cursor",
        "--device", "dev-1", "--since", "@0"};
    setup.environment = {"TZ=UTC0"};
    testing::LogcoreChild forwarder(setup);
    const std::string gaps = collector.fleet() + "/dev-1/gaps.log";
    const auto arrived = [&] {
        return testing::EntriesInLedger(collector) >= lines.kept.size() + 1 &&
               testing::FileExists(gaps) &&
               testing::SplitLines(testing::ReadFile(gaps)).size() >= 2;
    };
    for (int i = 0; i < 600 && !arrived(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    forwarder.Signal(SIGTERM);
    const ChildRun run = forwarder.Wait(30);
    collector.Stop();
    ASSERT_TRUE(arrived()) << run.err << testing::ReadFile(collector.log());
    EXPECT_EQ(run.status, 0) << run.err;

    // The central lines are the device's; one with a zero byte is marked and
    // escaped, and reads back as the device stored it.
    const std::string central = collector.fleet() + "/dev-1/logs";
    const auto files = testing::DayFileLines(central);
    ASSERT_EQ(files.count(kDay), 1u);
    const std::vector<std::string>& got = files.at(kDay);
    ASSERT_EQ(got.size(), lines.kept.size() + 1);
    for (size_t i = 0; i < lines.kept.size(); ++i) {
        const std::string& stored = lines.kept[i];
        ParsedLine here, there;
        ASSERT_TRUE(ParseLogLine(stored, &here));
        ASSERT_TRUE(ParseLogLine(got[i], &there)) << i;
        if (!reader::HoldsZeroByte(reader::StoredText(stored, here.text))) {
            EXPECT_EQ(got[i], stored) << "line " << i;
            continue;
        }
        const size_t head = stored.find(";TX=");
        EXPECT_EQ(got[i].substr(0, head), stored.substr(0, head)) << "line " << i;
        EXPECT_EQ(got[i].substr(head, 9), ";ZB=1;TX=") << "line " << i;
        EXPECT_EQ(got[i].find('\0'), std::string::npos) << "line " << i;
        EXPECT_EQ(reader::StoredText(got[i], there.text), reader::StoredText(stored, here.text))
            << "line " << i;
    }
    EXPECT_EQ(got.back(), Line(999, "the last"));
    // What a search shows of them, a zero byte ending a text as on the device.
    EXPECT_EQ(Searched(central), Searched(expected));

    // The overlong lines: a note each of the bytes left out, and said on the way.
    const std::vector<std::string> notes = testing::SplitLines(testing::ReadFile(gaps));
    ASSERT_EQ(notes.size(), 2u);
    const std::string from = std::to_string(kept.size()),
                      to = std::to_string(kept.size() + noted.size()),
                      end = std::to_string(kept.size() + noted.size() + escaped.size());
    EXPECT_THAT(notes[0], HasSubstr("day file 20261024.txt holds a line longer than the 1048576 "
                                    "bytes a line is forwarded with: bytes " +
                                    from + " to " + to + " lost"));
    EXPECT_THAT(notes[1], HasSubstr(": bytes " + to + " to " + end + " lost"));
    EXPECT_THAT(run.err, HasSubstr("the line at byte " + from + " holds " +
                                   std::to_string(noted.size() - 1) + " bytes, more than"));
    EXPECT_THAT(run.err, HasSubstr("the line at byte " + to + " holds " +
                                   std::to_string(2 * (escaped.size() - 1) - 30 + 5) +
                                   " bytes with its zero bytes escaped"));
}

}  // namespace
}  // namespace logpi
