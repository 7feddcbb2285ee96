// Reading the store gives, byte for byte, what reading the central tree of
// the same entries gives: a fleet of three devices in three zones, written
// both as the collector writes its tree and as rows the ingest stores, then
// read both ways by logcore.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <csignal>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "host/reader/escaped_text.h"
#include "tests/logcore_process.h"
#include "tests/store_server.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::StoreServer;

// WriteFleet reckons with utcOffset while logcore gets the name in zone through --zone, so the two
// must agree on the dates written: Asia/Tokyo goes with 9 * 3600 = 32400. An id missing from
// modules gives its rows an empty module_name, and one id may have two names, as 0x20000 is Disk
// on east and Storage on west.
struct Device {
    std::string name;
    std::string zone;
    int32_t utcOffset;  // in January
    std::map<uint32_t, std::string> modules;
};

// East and west of UTC, and on it; each names some modules, not all.
const std::vector<Device> kDevices = {
    {"east", "Asia/Tokyo", 9 * 3600, {{0x10000, "Net"}, {0x20000, "Disk"}}},
    {"utc", "UTC", 0, {{0x10000, "Net"}}},
    {"west", "America/New_York", -5 * 3600, {{0x20000, "Storage"}, {0x40000, "Radio"}}},
};

// Texts as devices write them: tabs, backslashes, bytes that are no UTF-8, a
// zero byte, letters that fold beyond ASCII.
const std::vector<std::string> kTexts = {
    "link up on eth0",
    "disk full:\tsda1 at 99%",
    std::string("path C:\\logs\\x and \\0 kept"),
    "caf\xc3\xa9 opened",
    "x\xc3\xa9y between",
    "bad bytes \xff\xfe here",
    std::string("zero\0byte after", 15),
    "\xe2\x84\xaa" "elvin sign, not a k",
    "Disk error: retry 3",
    "ERROR timeout waiting for peer",
};

// No device names 0x30000, so its rows carry an empty name. Four modules and five levels share no
// factor, so 20 entries in a row pair each level with each module once, and the 40 entries of a
// day hold each pair twice.
const uint32_t kModules[] = {0x10000, 0x20000, 0x30000, 0x40000};
const int32_t kLevels[] = {25, 50, 75, 100, 60};

// Escapes a text for one TabSeparated field, where a raw tab or newline would end the field or the
// row. Doubling the backslash keeps two texts apart: a backslash followed by the digit 0 goes out
// as two backslashes and a 0, a zero byte as one backslash and a 0. Bytes that are no UTF-8 pass
// unchanged.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '\0': out += "\\0"; break;
            default: out += c;
        }
    }
    return out;
}

// Starting a server and loading the fleet is slow, so it is done once and the tests share the
// result through static members. A test that adds rows changes what later tests read from the
// store, while the tree's files stay as they were.
class StoreRead : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!testing::StoreMissing().empty()) return;
        scratch_ = new testing::ScratchDirectory();
        server_ = new StoreServer(*scratch_ / "store");
        // A return from here on leaves ready_ false, and SetUp then fails each test with the place
        // of the server's log.
        if (!server_->Start() || !server_->ApplySchema("fleet")) return;
        // Rows sent twice stay twice, as before a merge.
        if (server_->Query("SYSTEM STOP MERGES fleet.entries").status != 200) return;
        WriteFleet();
        // FINAL folds the rows of one key into one, so a plain count above it shows that the batch
        // sent twice still lies there twice. Without that, the tests would pass without ever
        // meeting a duplicate.
        ready_ = server_->Select("SELECT count() > (SELECT count() FROM fleet.entries FINAL) FROM "
                                 "fleet.entries") == "1\n";
    }
    static void TearDownTestSuite() {
        // The server goes first: its destructor stops the process, whose data lies in the scratch
        // folder deleted after it.
        delete server_;
        server_ = nullptr;
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override {
        // The skip has to come before the check of ready_: without a server binary SetUpTestSuite
        // leaves server_ null, and the failure message reads through it.
        const std::string missing = testing::StoreMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_TRUE(ready_) << "see " << server_->root() << "/log";
    }

    // Each device's three days, as day files of the tree and as rows; some
    // entries of all three at one instant.
    static void WriteFleet() {
        const std::string fleet = *scratch_ / "fleet";
        mkdir(fleet.c_str(), 0755);
        std::string rows;
        uint32_t received = 1798761600;  // 2027-01-01 00:00 UTC
        for (const Device& device : kDevices) {
            mkdir((fleet + "/" + device.name).c_str(), 0755);
            mkdir((fleet + "/" + device.name + "/logs").c_str(), 0755);
            std::string names;
            for (const auto& [id, name] : device.modules) {
                char line[64];
                std::snprintf(line, sizeof line, "0x%x %s\n", id, name.c_str());
                names += line;
            }
            testing::WriteFile(fleet + "/" + device.name + "/modules.txt", names);
            for (int day = 1; day <= 3; ++day) {
                char date[16], dashed[16];
                std::snprintf(date, sizeof date, "202701%02d", day);
                std::snprintf(dashed, sizeof dashed, "2027-01-%02d", day);
                // Local midnight of the day, as an instant.
                const int64_t midnight = 1798761600 + (day - 1) * 86400 - device.utcOffset;
                std::string file;
                // Entries are numbered in file order, not in time order. Entry 0 is at 14:00 UTC
                // and entry 1 at ten past local midnight, so the clock in a day file jumps back
                // after each shared instant and both readers have to cope with that.
                for (int i = 0; i < 40; ++i) {
                    // Every fourth entry at an instant all devices share.
                    int64_t instant = midnight + 600 * i + 7;
                    // 14:00 UTC is 23:00 in Tokyo and 09:00 in New York, so the shared instants
                    // fall on the same local date for all three devices. The last one, i = 36, is
                    // at 14:36 UTC, 23:36 in Tokyo; a start an hour later would push Tokyo's into
                    // the next date.
                    if (i % 4 == 0) instant = 1798761600 + (day - 1) * 86400 + 3600 * 14 + 60 * i;
                    const int64_t local = instant + device.utcOffset;
                    // A line holds a time of day and no date, so an entry outside the local date
                    // of its file would be read back at another instant than its row gives.
                    if (local < midnight + device.utcOffset ||
                        local >= midnight + device.utcOffset + 86400) {
                        continue;
                    }
                    // The three indexes depend on i and day alone, so at a shared instant the
                    // devices log the same level, module id and text and differ only in device and
                    // module name. Day 1, i = 0 gives level 50, module 0x20000 and the fourth
                    // text; the name is Disk on east, Storage on west and empty on utc.
                    const int32_t level = kLevels[(i + day) % 5];
                    const uint32_t module = kModules[(i * 7 + day) % 4];
                    const std::string& text = kTexts[(i + day * 3) % kTexts.size()];
                    // Local seconds counted from the epoch, so the remainder is the time of day:
                    // east's entry 4 of day 1 is at 14:04 UTC and gives 23:04:00.
                    const int64_t clock = local % 86400;
                    char head[64];
                    std::snprintf(head, sizeof head, "TM=%02d:%02d:%02d;LV=%d;PI=%x",
                                  static_cast<int>(clock / 3600), static_cast<int>(clock / 60 % 60),
                                  static_cast<int>(clock % 60), level, module);
                    std::string line = head;
                    // Only a text with a zero byte is written escaped, and the mark before ";TX="
                    // tells the reader so. Other texts go in as they are, backslashes included,
                    // and must not be unescaped when read.
                    if (reader::HoldsZeroByte(text)) {
                        line += std::string(reader::kEscapedTextMark) + ";TX=";
                        reader::AppendEscapedText(&line, text);
                    } else {
                        line += ";TX=" + text;
                    }
                    line += "\n";
                    // start and offset are the file's size before and after the line, newline
                    // included, so an entry's offset is the next entry's start. The offset tells
                    // apart the entries of one device, day and file, even those with equal text
                    // and time.
                    const size_t start = file.size();
                    file += line;
                    const auto named = device.modules.find(module);
                    rows += device.name + "\t" + dashed + "\t1a2b." + std::to_string(day) + "\t" +
                            std::to_string(file.size()) + "\t" + std::to_string(start) + "\t" +
                            std::to_string(instant) + "\t" + std::to_string(device.utcOffset) +
                            "\t" + std::to_string(level) + "\t" + std::to_string(module) + "\t" +
                            (named == device.modules.end() ? "" : named->second) + "\t" +
                            Escaped(text) + "\t" + std::to_string(received++) + "\n";
                }
                testing::WriteFile(fleet + "/" + device.name + "/logs/" + date + ".txt", file);
            }
        }
        // The second call sends the first half or so of the same rows: the search for a newline
        // starts at the middle of the text, so the batch ends with a whole row.
        Load(rows);
        // A batch the forwarder sends again: the same keys, read once.
        Load(rows.substr(0, rows.find('\n', rows.size() / 2) + 1));
    }

    // Rows as the ingest makes them, times as epoch seconds whatever the
    // server's zone.
    static void Load(const std::string& rows) {
        const std::string columns =
            "device String, day Date, file String, offset UInt64, start UInt64, instant UInt32, "
            "utc_offset Int32, level Int32, module_id UInt32, module_name String, text String, "
            "received UInt32";
        // Load runs more than once in a suite, and rows left in the staging table from an earlier
        // call would be inserted again with the new ones.
        server_->Select("DROP TABLE IF EXISTS fleet.staged");
        server_->Select("CREATE TABLE fleet.staged (" + columns + ") ENGINE = Memory");
        ASSERT_EQ(server_->Query("INSERT INTO fleet.staged FORMAT TabSeparated", rows).status, 200);
        server_->Select(
            "INSERT INTO fleet.entries SELECT device, day, file, offset, start, "
            "toDateTime(instant), utc_offset, level, module_id, module_name, text, "
            "toDateTime(received) FROM fleet.staged");
    }

    // The paths are relative, so they hold only in the fleet folder that Run makes the working
    // directory. The name before the "=" ties each zone to its device.
    static std::vector<std::string> TreeFolders() {
        std::vector<std::string> folders;
        for (const Device& device : kDevices) {
            folders.insert(folders.end(), {"-D", device.name + "/logs", "--zone",
                                           device.name + "=" + device.zone});
        }
        return folders;
    }

    static testing::ChildRun Run(std::vector<std::string> arguments) {
        testing::ChildSetup setup;
        setup.arguments = std::move(arguments);
        // A zone that no device is in. Were it one of theirs, output that used the caller's zone
        // in place of the device's could go unnoticed for that device.
        setup.environment = {"TZ=Europe/Berlin"};
        setup.directory = *scratch_ / "fleet";
        testing::LogcoreChild child(setup);
        return child.Wait(60);
    }
    static testing::ChildRun Tree(const std::string& command, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), command);
        for (const std::string& folder : TreeFolders()) arguments.push_back(folder);
        return Run(arguments);
    }
    // Takes the same command and arguments as Tree and differs only in the source named at the
    // end, so a difference in output comes from the source. The path "/fleet" is the database that
    // SetUpTestSuite made.
    static testing::ChildRun Store(const std::string& command, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), command);
        arguments.insert(arguments.end(), {"--store", server_->url() + "/fleet"});
        return Run(arguments);
    }

    // Owned by the suite, made and deleted in its set-up and tear-down; both pointers stay null
    // where no server can run.
    static testing::ScratchDirectory* scratch_;
    static StoreServer* server_;
    static bool ready_;
};

testing::ScratchDirectory* StoreRead::scratch_ = nullptr;
StoreServer* StoreRead::server_ = nullptr;
bool StoreRead::ready_ = false;

// Wide enough for each device's zone: east's first entry, 00:10:07 on 2027-01-01 in Tokyo, is
// still 2026-12-31 in UTC and in Berlin.
const std::vector<std::string> kRange = {"-S", "2026-12-31", "-U", "2027-01-05"};

std::vector<std::string> Ranged(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), kRange.begin(), kRange.end());
    return arguments;
}

struct Case {
    const char* name;
    const char* command;
    std::vector<std::string> arguments;
};

TEST_F(StoreRead, EveryFormAndFilterReadsAsTheTreeOfTheSameEntries) {
    // The patterns aim at kTexts. "x..y" finds "x\xc3\xa9y" because the letter between is two
    // bytes, while "x.y" must not find it. The backslash case reaches logcore as \\logs\\, a
    // pattern for \logs\. In "k?elvin" the k is optional, so the text with the Kelvin sign matches
    // whether or not that sign is folded to k.
    const std::vector<Case> cases = {
        {"jsonl", "search", {"-o", "jsonl"}},
        {"raw lines as the collector writes them", "search", {"-o", "raw"}},
        {"short-iso", "search", {"-o", "short-iso"}},
        {"table", "search", {"-o", "table", "--no-pager"}},
        {"xml documents", "search", {"-o", "xml"}},
        {"newest first", "search", {"-o", "cat", "-r"}},
        {"UTC times", "search", {"-o", "short-iso", "--utc"}},
        {"lowest level", "search", {"-o", "jsonl", "-p", "err"}},
        {"level range", "search", {"-o", "jsonl", "-p", "warning..err"}},
        {"module by name", "search", {"-o", "jsonl", "-u", "disk"}},
        {"module by id", "search", {"-o", "jsonl", "-u", "0x30000"}},
        {"module left out", "search", {"-o", "jsonl", "-u", "!Net", "-u", "!0x40000"}},
        {"one device", "search", {"-o", "jsonl", "--folder", "west"}},
        {"all devices but one", "search", {"-o", "jsonl", "--folder", "!east"}},
        {"literal", "search", {"-o", "jsonl", "-g", "disk"}},
        {"literal with a tab", "search", {"-o", "jsonl", "-g", "full:\tsda"}},
        {"a backslash", "search", {"-o", "jsonl", "-g", "\\\\logs\\\\"}},
        {"literal past a zero byte", "search", {"-o", "jsonl", "-g", "after"}},
        {"literal, any case", "search", {"-o", "jsonl", "-i", "-g", "DISK"}},
        {"literal beyond ASCII, any case", "search", {"-o", "jsonl", "-i", "-g", "CAF\xc3\xa9"}},
        {"dots as bytes", "search", {"-o", "jsonl", "-g", "x..y"}},
        {"a dot is one byte", "search", {"-o", "jsonl", "-g", "x.y"}},
        {"anchored", "search", {"-o", "jsonl", "-g", "^(disk|link) "}},
        {"at the end", "search", {"-o", "jsonl", "-g", "here$"}},
        {"class", "search", {"-o", "jsonl", "-g", "retry [[:digit:]]+"}},
        {"case folded beyond ASCII by the store", "search", {"-o", "jsonl", "-i", "-g", "k?elvin"}},
        {"left out", "search", {"-o", "jsonl", "-G", "disk", "-G", "^x.."}},
        {"left out, any case", "search", {"-o", "jsonl", "-i", "-G", "e?rror"}},
        {"last entries", "search", {"-o", "jsonl", "-n", "7"}},
        {"newest entries", "search", {"-o", "jsonl", "-n", "7", "-r"}},
        {"context", "search", {"-o", "jsonl", "-C", "2", "-g", "timeout"}},
        {"context of the last match", "search", {"-o", "short-iso", "-A", "3", "-n", "1", "-g", "disk"}},
        {"context newest first", "search", {"-o", "short-iso", "-B", "1", "-r", "-p", "crit"}},
        {"stats by day", "stats", {"-o", "jsonl"}},
        {"stats by hour", "stats", {"-o", "jsonl", "--by", "hour", "--utc"}},
        {"stats by device", "stats", {"-o", "jsonl", "--by", "folder"}},
        {"stats chart", "stats", {"--top", "3"}},
        {"stats of a level and a module id", "stats", {"-o", "jsonl", "-p", "warning", "-u", "0x10000"}},
        {"stats of a module name", "stats", {"-o", "jsonl", "-u", "Storage"}},
        {"stats of a text", "stats", {"-o", "jsonl", "-g", "disk"}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        const testing::ChildRun tree = Tree(one.command, Ranged(one.arguments));
        const testing::ChildRun store = Store(one.command, Ranged(one.arguments));
        // A tree run that fails leaves nothing to compare with and ends the test; a store that
        // differs is noted, and the next case still runs.
        ASSERT_EQ(tree.status, 0) << tree.err;
        EXPECT_EQ(store.status, 0) << store.err;
        EXPECT_EQ(store.out, tree.out);
    }
}

TEST_F(StoreRead, StatsOfPartOfAnHourAndOfWholeHoursAgree) {
    // Whole hours come from the hourly counts, a part of one from the entries.
    for (const std::vector<std::string>& range :
         {std::vector<std::string>{"-S", "2027-01-02 14:00", "-U", "2027-01-02 15:59:59"},
          std::vector<std::string>{"-S", "2027-01-02 14:10", "-U", "2027-01-02 15:00"}}) {
        std::vector<std::string> arguments = {"-o", "jsonl", "--by", "hour"};
        arguments.insert(arguments.end(), range.begin(), range.end());
        const testing::ChildRun tree = Tree("stats", arguments);
        const testing::ChildRun store = Store("stats", arguments);
        ASSERT_EQ(tree.status, 0) << tree.err;
        EXPECT_EQ(store.out, tree.out) << store.err;
    }
}

TEST_F(StoreRead, NamesAreThoseEachDevicesEntriesCarry) {
    const testing::ChildRun tree = Tree("names", {});
    const testing::ChildRun store = Store("names", {});
    ASSERT_EQ(tree.status, 0) << tree.err;
    ASSERT_EQ(store.status, 0) << store.err;
    // The sources differ (a names file, the store); ids and names do not.
    const auto idsAndNames = [](const std::string& out) {
        // Keeps the first two words of each line, the id and the name, and drops the rest, where
        // the source stands.
        std::string kept;
        for (const std::string& line : testing::SplitLines(out)) {
            std::istringstream words(line);
            std::string id, name;
            words >> id >> name;
            kept += id + " " + name + "\n";
        }
        return kept;
    };
    EXPECT_EQ(idsAndNames(store.out), idsAndNames(tree.out));
    // Two empty outputs would also be equal, so one name is looked for outright; Radio is given by
    // west alone.
    EXPECT_NE(store.out.find("0x40000     Radio"), std::string::npos) << store.out;
}

TEST_F(StoreRead, APatternTheStoreWouldReadOtherwiseIsRefused) {
    // Two bytes to the reader, one character to the store.
    for (const char* pattern : {"x[^a][^a]y", "caf[[:^space:]]", "caf\xc3\xa9.", "a\\x41"}) {
        // "x[^a][^a]y" matches the two bytes of the accented letter one by one, but a store that
        // takes them as one character finds nothing for the second class. The refusal must come
        // with status 2 and before any entry is printed, hence the empty output.
        SCOPED_TRACE(pattern);
        const testing::ChildRun store = Store("search", Ranged({"-g", pattern}));
        EXPECT_EQ(store.status, 2);
        EXPECT_NE(store.err.find("would match otherwise in the store"), std::string::npos)
            << store.err;
        EXPECT_EQ(store.out, "");
    }
}

TEST_F(StoreRead, AStoreThatDoesNotAnswerFailsAsAnUnreadableFolder) {
    StoreServer gone(*scratch_ / "gone");  // never started: its port is free
    const testing::ChildRun store = Run({"search", "--store", gone.url()});
    EXPECT_EQ(store.status, 1);
    EXPECT_NE(store.err.find("no answer from " + gone.url()), std::string::npos) << store.err;
    // The folder exists and this server runs, so what fails here is the use of -D and --store
    // together. That is status 2, as for a refused pattern, against 1 for a store without an
    // answer.
    const testing::ChildRun both = Run({"search", "-D", "east/logs", "--store", server_->url()});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--store"), std::string::npos) << both.err;
}

// Has to stay the last test of the suite: the rows it loads are in the store but not in the tree's
// files, so a comparison run after it would differ.
TEST_F(StoreRead, FollowingHandsOutWhatReachesTheStoreOnceEach) {
    testing::ChildSetup setup;
    setup.arguments = {"search", "-f", "-o", "cat", "--folder", "utc", "--store",
                       server_->url() + "/fleet"};
    setup.directory = *scratch_ / "fleet";
    testing::LogcoreChild child(setup);
    // The newest ten of what the store holds come first.
    ASSERT_TRUE(child.ReadUntil(
        [](const std::string& out) { return testing::SplitLines(out).size() >= 10; },
        20 * testing::Slowdown()));
    // Counted before the load, so the new entries can be found by their place after these lines.
    const size_t before = testing::SplitLines(child.out()).size();
    const auto row = [](uint64_t offset, uint64_t start, const std::string& text) {
        return "utc\t2027-01-03\t1a2b.3\t" + std::to_string(offset) + "\t" + std::to_string(start) +
               "\t1798934400\t0\t50\t65536\tNet\t" + text + "\t" + std::to_string(std::time(nullptr)) + "\n";
    };
    // Two new entries, and one the store held before, sent again.
    Load(row(900000, 899000, "first new") + row(900100, 900000, "second new"));
    // Offset 40 lies near the start of the file, far below the 900000 and 900100 just loaded; the
    // exact count of lines at the end leaves no room for this row.
    Load(row(40, 0, "an old one again"));
    ASSERT_TRUE(child.ReadUntil(
        [](const std::string& out) { return out.find("second new\n") != std::string::npos; },
        20 * testing::Slowdown()));
    // A poll or two more, for anything handed out twice.
    child.ReadUntil([](const std::string&) { return false; }, 2.5);
    child.Signal(SIGTERM);
    const testing::ChildRun run = child.Wait(20);
    const std::vector<std::string> lines = testing::SplitLines(run.out);
    // An exact count, so an entry handed out twice fails the test as surely as a missing one.
    ASSERT_EQ(lines.size(), before + 2) << run.out << run.err;
    EXPECT_EQ(lines[before], "first new");
    EXPECT_EQ(lines[before + 1], "second new");
}

}  // namespace
}  // namespace logpi
