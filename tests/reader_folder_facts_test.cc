// What the reader keeps apart for each folder it reads at once: the names
// of its modules, and the device each entry came from.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ChildRun;
using testing::RunLogcore;

// Gives an assertion the child's exit status and both its streams, since a bare status mismatch
// would not tell why logcore failed.
std::string Describe(const ChildRun& run) {
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// Reads one JSON value from each line that is not empty. A malformed line makes parse throw, which
// fails the calling test.
std::vector<nlohmann::json> JsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// Devices' folders as copied off them: DEVICE/logs/ with one day file each,
// and what the device keeps beside its logs.
class FolderFacts : public ::testing::Test {
  protected:
    // Returns the device's folder, not its logs folder, so that callers can put modules.txt or
    // zone beside the logs. The mkdir results are ignored on purpose of reuse: a second call with
    // the same name and another date adds a day file to the same device.
    std::string Device(const std::string& name, const std::string& dayFile,
                       const std::string& date = "20270102") {
        const std::string device = scratch_ / name;
        mkdir(device.c_str(), 0755);
        mkdir((device + "/logs").c_str(), 0755);
        testing::WriteFile(device + "/logs/" + date + ".txt", dayFile);
        return device;
    }

    // Adds a -D for each device in the order of devices_. The arguments must not be empty, as the
    // first one is taken for the command. Unless the command is names or the caller gives --since,
    // a fixed window is added that covers the 2027 day files, so results do not hang on today's
    // date.
    ChildRun Run(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = arguments;
        for (const std::string& device : devices_) all.insert(all.end(), {"-D", device + "/logs"});
        if (all[0] != "names" && std::find(all.begin(), all.end(), "--since") == all.end()) {
            all.insert(all.end(), {"--since", "2026-12-30", "--until", "2027-12-31"});
        }
        return RunLogcore(all, environment_);
    }

    // "folder module text" of each entry of a jsonl search.
    std::vector<std::string> Seen(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"search", "-o", "jsonl"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ChildRun run = Run(all);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in
        // a function that returns one.
        EXPECT_EQ(run.status, 0) << Describe(run);
        std::vector<std::string> seen;
        for (const auto& entry : JsonLines(run.out)) {
            seen.push_back(entry.at("folder").get<std::string>() + ' ' +
                           entry.at("module").get<std::string>() + ' ' +
                           entry.at("text").get<std::string>());
        }
        return seen;
    }

    testing::ScopedTimeZone zone_{"UTC0"};
    testing::ScratchDirectory scratch_;
    // The devices that Run reads. A folder made by Device is not searched until its path is listed
    // here.
    std::vector<std::string> devices_;
    // NAME=value settings given to each child that Run starts; the zone tests set TZ here.
    std::vector<std::string> environment_;
};

// "epoch text" of each entry of a jsonl search.
std::vector<std::string> Instants(const ChildRun& run) {
    EXPECT_EQ(run.status, 0) << Describe(run);
    std::vector<std::string> seen;
    for (const auto& entry : JsonLines(run.out)) {
        seen.push_back(std::to_string(entry.at("epoch").get<int64_t>()) + ' ' +
                       entry.at("text").get<std::string>());
    }
    return seen;
}

// The three devices log under the same id, 0x90000, but two of them name it differently and gw3
// not at all. A name table shared between folders would give one device's name to another's
// entries.
TEST_F(FolderFacts, ModuleNamesBelongToTheFolderWhoseFileGivesThem) {
    devices_ = {Device("gw1", "TM=10:00:00;LV=50;PI=90000;TX=one\n"),
                Device("gw2", "TM=11:00:00;LV=50;PI=90000;TX=two\n"),
                Device("gw3", "TM=12:00:00;LV=50;PI=90000;TX=three\n")};
    testing::WriteFile(devices_[0] + "/modules.txt", "0x90000 Modem\n");
    testing::WriteFile(devices_[1] + "/modules.txt", "0x90000 LTE\n");
    using Lines = std::vector<std::string>;
    // gw3 has no modules.txt, so its module is shown by its id in hex.
    EXPECT_EQ(Seen({}), (Lines{"gw1 Modem one", "gw2 LTE two", "gw3 0x90000 three"}));
    EXPECT_EQ(Seen({"-u", "LTE"}), (Lines{"gw2 LTE two"}));
    // Names are matched without regard to case.
    EXPECT_EQ(Seen({"-u", "modem"}), (Lines{"gw1 Modem one"}));
    // The id selects the module in all three folders, whatever each calls it.
    EXPECT_EQ(Seen({"-u", "0x90000"}).size(), 3u);
    // A name given on the command line stands above every folder's own.
    EXPECT_EQ(Seen({"--module-name", "0x90000=Radio", "-u", "Radio"}),
              (Lines{"gw1 Radio one", "gw2 Radio two", "gw3 Radio three"}));

    // A name that no folder gives is a usage error with status 2, and the message offers the names
    // of both folders' files along with the built-in ones.
    const ChildRun unknown = Run({"search", "-u", "Wifi"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("(StreamPI, logcore, LogPI, Modem, LTE)"));

    const ChildRun names = Run({"names"});
    EXPECT_EQ(names.status, 0) << Describe(names);
    EXPECT_THAT(names.out, HasSubstr("gw1:\n"));
    EXPECT_THAT(names.out, ::testing::ContainsRegex("0x90000 +LTE +" + devices_[1] + "/modules.txt:1"));
}

TEST_F(FolderFacts, AFoldersZoneTurnsItsClockTimesIntoInstants) {
    // The child runs in a zone that is neither Berlin nor UTC, so a conversion by the process's
    // own zone would give other instants.
    environment_ = {"TZ=America/New_York"};
    devices_ = {Device("gw1", "TM=10:00:00;LV=50;PI=10000;TX=winter\n")};
    // Adds a summer day to the gw1 made above. The path is already in devices_, and listing it
    // again would read the folder twice.
    Device("gw1", "TM=10:00:00;LV=50;PI=10000;TX=summer\n", "20270702");
    using Lines = std::vector<std::string>;
    // 2027-01-02 and 2027-07-02, 10:00 in Berlin.
    const Lines berlin{"1798880400 winter", "1814515200 summer"};
    testing::WriteFile(devices_[0] + "/zone", "Europe/Berlin\n");
    EXPECT_EQ(Instants(Run({"search", "-o", "jsonl"})), berlin);
    // Wanted by the instants the device meant: 09:30 UTC is after its winter line.
    EXPECT_EQ(Instants(Run({"search", "-o", "jsonl", "--utc", "--since", "2027-01-02 09:30",
                                    "--until", "2027-12-31"})),
              (Lines{"1814515200 summer"}));
    // --zone stands above the file; the process's own zone without either.
    EXPECT_EQ(Instants(Run({"search", "-o", "jsonl", "--zone", "gw1=UTC"})),
              (Lines{"1798884000 winter", "1814522400 summer"}));
    // The window from 07:30 to 08:30 UTC holds the summer line at 08:00 UTC. Its clock time of
    // 10:00 lies outside, so the count is 1 just when stats applies the folder's zone too.
    const ChildRun stats = Run({"stats", "-o", "jsonl", "--utc", "--since", "2027-07-02 07:30", "--until", "2027-07-02 08:30"});
    EXPECT_EQ(stats.status, 0) << Describe(stats);
    EXPECT_THAT(stats.out, HasSubstr("\"entries\":1,"));

    const ChildRun unknown = Run({"search", "--zone", "Mars/Olympus"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("'Mars/Olympus' is no time zone known here"));
}

TEST_F(FolderFacts, TheViewerShowsAFolderInItsZone) {
    devices_ = {Device("gw1", "TM=10:00:00;LV=50;PI=10000;TX=winter\n")};
    testing::WriteFile(devices_[0] + "/zone", "Europe/Berlin\n");
    testing::ChildSetup setup;
    // Port 0 lets the system choose a free port, which is why the test has to read the announced
    // address.
    setup.arguments = {"serve", "-D", devices_[0] + "/logs", "--listen", "127.0.0.1:0"};
    setup.environment = {"TZ=America/New_York"};
    testing::LogcoreChild server(setup);
    const std::string announced = "listening on http://127.0.0.1:";
    // Waits for the line feed and not just for the address, as output read earlier could end in
    // the middle of the port number.
    ASSERT_TRUE(server.ReadUntil(
        [&](const std::string& out) { return out.find('\n') != std::string::npos; }, 20))
        << server.out();
    const size_t at = server.out().find(announced);
    ASSERT_NE(at, std::string::npos) << server.out();
    // stoi stops at the first character after the digits, so the rest of the announcement does no
    // harm.
    httplib::Client client("127.0.0.1", std::stoi(server.out().substr(at + announced.size())));
    const httplib::Result info = client.Get("/api/info");
    // A Result is false when no response came, and must be checked before its body is read.
    ASSERT_TRUE(info);
    EXPECT_EQ(nlohmann::json::parse(info->body).at("zone"), "Europe/Berlin");
    // The bounds are epoch seconds, wide enough to take in the winter line at 1798880400, which is
    // 10:00 in Berlin.
    const httplib::Result entries = client.Get("/api/entries?since=0&until=2000000000");
    ASSERT_TRUE(entries);
    EXPECT_THAT(entries->body, HasSubstr("1798880400")) << entries->body;
    // SIGTERM is the normal way to end the server, so it must exit with status 0.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(20).status, 0);
}

TEST_F(FolderFacts, FollowingAFolderKeepsItsZone) {
    devices_ = {Device("gw1", "TM=10:00:00;LV=50;PI=10000;TX=first\n")};
    testing::WriteFile(devices_[0] + "/zone", "Europe/Berlin\n");
    testing::ChildSetup setup;
    // The follower is started directly and not through Run, since it must keep running while the
    // test appends. It has no --until.
    setup.arguments = {"search", "-f", "-D", devices_[0] + "/logs", "-o", "jsonl", "--since",
                       "2027-01-02"};
    testing::LogcoreChild follower(setup);
    // Waits until the text stands somewhere in all the output so far.
    const auto shows = [&](const char* text) {
        return follower.ReadUntil(
            [&](const std::string& out) { return out.find(text) != std::string::npos; }, 20);
    };
    // The first entry must be out before the file grows. Otherwise the new line could be found by
    // the initial read, and following would not be tested.
    ASSERT_TRUE(shows("first")) << follower.out();
    // Append mode leaves the first line in place, and fclose flushes the new line so that the
    // other process can see it.
    std::FILE* day = std::fopen((devices_[0] + "/logs/20270102.txt").c_str(), "ab");
    ASSERT_NE(day, nullptr);
    std::fputs("TM=11:00:00;LV=50;PI=10000;TX=appended\n", day);
    std::fclose(day);
    ASSERT_TRUE(shows("appended")) << follower.out();
    // An interrupt ends following with status 0, which Instants checks. The appended 11:00 in
    // Berlin is 10:00 UTC, one hour after the first entry.
    follower.Signal(SIGINT);
    EXPECT_EQ(Instants(follower.Wait(20)),
              (std::vector<std::string>{"1798880400 first", "1798884000 appended"}));
}

// Days whose offset changes, every quarter hour of them: the zone's
// conversion is the plug-in's own in a process of that zone.
TEST_F(FolderFacts, AZoneConvertsAsTheProcessOfThatZoneDoes) {
    // Berlin's clocks go forward on the first date, so 02:00 to 02:45 do not exist, and back on
    // the second, so those times occur twice. The third is a day without a change.
    for (const char* date : {"20270328", "20271031", "20270101"}) {
        std::string day;
        for (int minute = 0; minute < 24 * 60; minute += 15) {
            char line[80];
            // The date and minute in the text make each line unique, so a wrong instant can be
            // traced to its line. Minute 135, for example, gives 02:15:07.
            std::snprintf(line, sizeof line, "TM=%02d:%02d:07;LV=50;PI=10000;TX=%s %d\n",
                          minute / 60, minute % 60, date, minute);
            day += line;
        }
        Device("gw1", day, date);
    }
    devices_ = {scratch_ / "gw1"};
    // The reference comes from a process that runs in Berlin's zone and gets no --zone.
    environment_ = {"TZ=Europe/Berlin"};
    const std::vector<std::string> own = Instants(Run({"search", "-o", "jsonl", "-j", "1"}));
    // Three days of 96 quarter hours each. Without this check, two equally incomplete lists would
    // compare as equal.
    ASSERT_EQ(own.size(), 3u * 96);
    for (const char* zone : {"Asia/Tokyo", "UTC"}) {
        // Neither of these zones changes its offset on the dates tested, so a skipped or repeated
        // hour in the result must come from --zone.
        environment_ = {std::string("TZ=") + zone};
        EXPECT_EQ(Instants(Run({"search", "-o", "jsonl", "--zone", "Europe/Berlin"})), own) << zone;
    }
}

// Occurrences of `part` in `text`.
size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search goes on one character after each find, so overlapping occurrences count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST_F(FolderFacts, ADamagedLineIsCountedOnceForEachFile) {
    std::string day;
    size_t damagedAt = 0;
    for (int i = 0; i < 646; ++i) {
        if (i == 400) {
            // The length before the damaged line is added is the byte offset at which it starts,
            // which the message must name.
            damagedAt = day.size();
            // This line has no number as its level and lacks the PI and TX fields. It comes after
            // 400 good lines, well inside the file.
            day += "TM=12:00:00;LV=damaged\n";
        }
        char line[80];
        std::snprintf(line, sizeof line, "TM=%02d:%02d:00;LV=50;PI=10000;TX=line %d\n", i / 60,
                      i % 60, i);
        day += line;
    }
    devices_ = {Device("gw1", day)};
    // The line feed is part of the expected text, so a longer offset that merely starts with the
    // same digits does not match.
    const std::string named = devices_[0] + "/logs/20270102.txt: 1 line not in the day-file form, at byte " +
                              std::to_string(damagedAt) + "\n";
    // The reads differ in output form, number of jobs, context and limit. Each must report the
    // damage exactly once, neither dropping nor repeating the message.
    const std::vector<std::vector<std::string>> reads = {
        {"search", "-o", "jsonl"},
        {"search", "-o", "jsonl", "-j", "1"},
        {"search", "-o", "raw"},
        {"search", "-C", "2", "-g", "line 3", "-n", "3", "-o", "cat"},
    };
    for (const auto& arguments : reads) {
        const ChildRun run = Run(arguments);
        EXPECT_EQ(run.status, 0) << Describe(run);
        EXPECT_EQ(Count(run.err, named), 1u) << arguments[2] << run.err;
    }
    // Each entry has one "text" key, so the count shows that the 646 good lines all survive and
    // the damaged one yields no entry.
    EXPECT_EQ(Count(Run({"search", "-o", "jsonl"}).out, "\"text\""), 646u);
    const ChildRun stats = Run({"stats", "-o", "jsonl"});
    EXPECT_THAT(stats.out, HasSubstr("\"entries\":646,"));
    EXPECT_EQ(Count(stats.err, named), 1u) << stats.err;
}

TEST_F(FolderFacts, MatchesAreMarkedAmongTheirContext) {
    devices_ = {Device("gw1",
                       "TM=10:00:00;LV=50;PI=10000;TX=before\n"
                       "TM=10:00:01;LV=75;PI=10000;TX=disk full\n"
                       "TM=10:00:02;LV=50;PI=10000;TX=after\n"
                       "TM=10:00:03;LV=50;PI=10000;TX=far away\n")};
    // One line of context on each side takes in "before" and "after"; "far away" is two lines from
    // the match and stays out.
    const ChildRun json = Run({"search", "-o", "jsonl", "-C", "1", "-g", "disk"});
    std::vector<std::string> marks;
    for (const auto& entry : JsonLines(json.out)) {
        // With context, each entry must carry "match", true or false; at() throws if the key is
        // absent.
        marks.push_back(entry.at("text").get<std::string>() + (entry.at("match") ? " +" : " -"));
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"before -", "disk full +", "after -"})) << json.out;
    // Without context there is nothing to tell apart.
    EXPECT_THAT(Run({"search", "-o", "jsonl", "-g", "disk"}).out, Not(HasSubstr("\"match\"")));

    // In the text form the mark is the character after the level: a colon for a match, a hyphen
    // for context.
    const ChildRun plain = Run({"search", "-o", "short-iso", "-C", "1", "-g", "disk"});
    EXPECT_EQ(testing::SplitLines(plain.out).size(), 3u) << plain.out;
    EXPECT_THAT(plain.out, HasSubstr("Warning- before\n"));
    EXPECT_THAT(plain.out, HasSubstr("Error: disk full\n"));
    EXPECT_THAT(plain.out, HasSubstr("Warning- after\n"));
}

TEST_F(FolderFacts, RawAndXmlKeepTheDeviceWhenMerging) {
    const std::string one = "TM=10:00:00;LV=50;PI=10000;TX=from gw1\n";
    const std::string two = "TM=11:00:00;LV=75;PI=10000;TX=from gw2\n";
    devices_ = {Device("gw1", one)};
    // With a single folder, raw output is the day file's line unchanged, with no label in front.
    EXPECT_EQ(Run({"search", "-o", "raw"}).out, one);
    devices_.push_back(Device("gw2", two));
    for (const char* jobs : {"1", "3"}) {
        // With two folders each line gets its label, and the order by time must be the same for
        // one job and for three.
        EXPECT_EQ(Run({"search", "-o", "raw", "-j", jobs}).out, "gw1:" + one + "gw2:" + two);
    }
    // Context is taken from the merged sequence, so the line before gw2's match is gw1's. The
    // hyphen after its label marks it as context.
    EXPECT_EQ(Run({"search", "-o", "raw", "-C", "1", "-g", "gw2"}).out, "gw1-" + one + "gw2:" + two);

    const std::string xml = Run({"search", "-o", "xml"}).out;
    // The pattern ties the folder to the entry directly inside the same Logs element, so a label
    // on the wrong group would fail.
    EXPECT_THAT(xml, ::testing::ContainsRegex("<Logs ID=\"[0-9]+\" Folder=\"gw1\"><[^>]*>from gw1<"));
    EXPECT_THAT(xml, ::testing::ContainsRegex("<Logs ID=\"[0-9]+\" Folder=\"gw2\"><[^>]*>from gw2<"));
}

TEST_F(FolderFacts, AModuleOrAFolderIsLeftOutByABang) {
    devices_ = {Device("gw1", "TM=10:00:00;LV=50;PI=10000;TX=net\nTM=10:00:01;LV=50;PI=20000;TX=disk\n"),
                Device("gw2", "TM=11:00:00;LV=50;PI=90000;TX=radio\n"),
                Device("gw3", "TM=12:00:00;LV=50;PI=10000;TX=net3\n")};
    testing::WriteFile(devices_[1] + "/modules.txt", "0x90000 LTE\n");
    using Lines = std::vector<std::string>;
    // The bang excludes by the name in gw2's own file, while modules without a name there remain.
    EXPECT_EQ(Seen({"-u", "!LTE"}), (Lines{"gw1 0x10000 net", "gw1 0x20000 disk", "gw3 0x10000 net3"}));
    // Several exclusions add up: the id removes entries from gw1 and gw3, and the name, in another
    // case, removes gw2's.
    EXPECT_EQ(Seen({"-u", "!0x10000", "-u", "!lte"}), (Lines{"gw1 0x20000 disk"}));
    EXPECT_EQ(Seen({"--folder", "!gw2", "--folder", "!gw1"}), (Lines{"gw3 0x10000 net3"}));
    // An exclusion outweighs the selection of the same folder. The result is empty, yet the search
    // still ends with status 0.
    EXPECT_EQ(Seen({"--folder", "gw1", "--folder", "!gw1"}), (Lines{}));
    const ChildRun unknown = Run({"search", "-u", "!Wifi"});
    EXPECT_EQ(unknown.status, 2);
    // This message quotes the module name without its bang, while the one for an unknown folder
    // below keeps it.
    EXPECT_THAT(unknown.err, HasSubstr("'Wifi' is no module name in force"));
    const ChildRun stranger = Run({"search", "--folder", "!gw9"});
    EXPECT_EQ(stranger.status, 2);
    EXPECT_THAT(stranger.err, HasSubstr("'!gw9' is no folder's label"));
}

TEST_F(FolderFacts, StatsCountEachDevice) {
    // Level 100 counts as critical and 75 does not. gw3's only file is dated 2025, outside the
    // window that Run adds.
    devices_ = {Device("gw1", "TM=10:00:00;LV=50;PI=10000;TX=a\nTM=10:00:01;LV=100;PI=10000;TX=b\n"),
                Device("gw2", "TM=11:00:00;LV=75;PI=10000;TX=c\n"),
                Device("gw3", "TM=11:00:00;LV=75;PI=10000;TX=not today\n", "20250101")};
    for (const char* jobs : {"1", "3"}) {
        const ChildRun run = Run({"stats", "--by", "folder", "-o", "jsonl", "-j", jobs});
        ASSERT_EQ(run.status, 0) << Describe(run);
        std::vector<std::string> counts;
        for (const auto& line : JsonLines(run.out)) {
            counts.push_back(line.at("folder").get<std::string>() + ' ' +
                             std::to_string(line.at("entries").get<int>()) + ' ' +
                             std::to_string(line.at("critical").get<int>()));
        }
        // A folder with no entries in the window is still listed, with zeros, and the counts do
        // not depend on the number of jobs.
        EXPECT_EQ(counts, (std::vector<std::string>{"gw1 2 1", "gw2 1 0", "gw3 0 0"})) << run.out;
    }
    const ChildRun chart = Run({"stats", "--by", "folder", "--no-color"});
    EXPECT_EQ(chart.status, 0) << Describe(chart);
    EXPECT_THAT(chart.out, HasSubstr("Entries per folder, 3 in all"));
    // Something must follow the counts of gw1 and gw2, while gw3's line ends right after its 0.
    // Turning color off keeps escape sequences from breaking the match.
    EXPECT_THAT(chart.out, ::testing::ContainsRegex("\ngw1  2  [^\n]+\ngw2  1  [^\n]+\ngw3  0\n"));
}

}  // namespace
}  // namespace logpi
