// logcore's reading commands end to end, over folders the plug-in wrote: what
// they find, in which order and form, and that they leave every byte and time
// stamp of the folder as it was.
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config/settings.h"
#include "host/core/core_recorder.h"
#include "host/core/reference_core.h"
#include "host/logcore/pager.h"
#include "host/reader/documents.h"
#include "host/reader/folder_tail.h"
#include "host/reader/read_only_env.h"
#include "host/reader/stats.h"
#include "plugin/plugin_state.h"
#include "tests/logcore_process.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::ChildRun;
using testing::ChildSetup;
using ::testing::HasSubstr;
using testing::LogcoreChild;
using ::testing::Not;
using testing::RunLogcore;
using testing::SplitLines;

constexpr int64_t kJan3 = 1704240000;  // 2024-01-03 00:00:00 UTC
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

// Status and both streams together, for the message of a failed check: the reason is mostly on
// standard error, which the checks on output do not show.
std::string Describe(const ChildRun& run) {
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// One message as a module hands it to the plug-in, at the moment `now`.
struct Message {
    // Unix seconds. The plug-in's clock is set to this before the message is written, so it picks
    // the day file and, without a time below, the stamp of the line.
    int64_t now;
    uint32_t module;
    // The named levels are Verbose 25, Warning 50, Error 75 and Critical 100. Numbers between them
    // are allowed and have no name, as 60 in the gateway's last message.
    int32_t level;
    std::string text;
    std::optional<int64_t> time = std::nullopt;  // a log_msg's own Time, which may lie before `now`
};

// Writes `messages` through a session of the plug-in in `directory`, over a
// clock that shows each message's moment: day files as a device has them.
void WriteThroughPlugIn(const std::string& directory, const std::vector<Message>& messages) {
    // The session puts its logs folder under the working directory, which belongs to the whole
    // test process. It is therefore changed just for the session and put back after it.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(directory.c_str()), 0);
    {
        // The inner block destroys the session and its environment before the directory is changed
        // back, so whatever they do on the way down still happens in `directory`.
        host::CoreRecorder core;
        testing::TestEnv env;
        env.freeSpace = uint64_t{1} << 40;
        // The clock is set before the session opens, because opening writes lines of its own, such
        // as "Starting Log Manager", and they take the first message's moment. `messages` must
        // therefore not be empty.
        env.now = messages.front().now;
        PluginState state(env, &host::CoreRecorder::Callback);
        LoadSettings(state.settings, env);
        CallResult result = host::ReferenceCore::FreshResult();
        ASSERT_EQ(testing::CallOpen(state, &result), 0);
        for (const Message& message : messages) {
            // The clock moves before each write. When it reaches a later day, the plug-in goes on
            // in that day's file and leaves an "Opened log file" line there, which the context
            // tests count on.
            env.now = message.now;
            const std::string document = reader::LogMessageDocument(
                message.text, message.level,
                message.time ? std::optional<int32_t>(static_cast<int32_t>(*message.time))
                             : std::nullopt);
            LogRequest request = host::ReferenceCore::MakeLogRequest(false, message.module,
                                                                     LOGPI_TYPE_XML, document);
            result = host::ReferenceCore::FreshResult();
            ASSERT_EQ(testing::CallWrite(state, &request, &result), 0);
        }
        result = host::ReferenceCore::FreshResult();
        // Closing adds "Stopping Log Manager." at the moment of the last message, so even a
        // session of one message leaves several lines in its day file.
        testing::CallClose(state, &result);
    }
    ASSERT_EQ(chdir(previous), 0);
}

// Three days of a small gateway; one message carries a time before the lines above it.
std::vector<Message> Gateway() {
    // The third message is written at 12:00 but carries 08:00, so it stands below the lines of
    // 10:00 and 11:00 in the file and has to come out first. Its text is split after \xB0 because
    // a C right behind would be read as another hex digit of the escape.
    return {
        {kJan3 + 10 * kHour, 0x10000, 50, "link up on eth0"},
        {kJan3 + 11 * kHour, 0x20000, 75, "update failed: <timeout> & retry"},
        {kJan3 + 12 * kHour, 0x30000, 100,
         "board temperature 86 \xC2\xB0"
         "C",
         kJan3 + 8 * kHour},
        {kJan3 + kDay + 9 * kHour, 0x10000, 25, "dhcp lease renewed"},
        {kJan3 + kDay + 13 * kHour, 0x40000, 50, "login failed for admin"},
        {kJan3 + 2 * kDay + 7 * kHour, 0x20000, 75, "checksum mismatch in sector 7"},
        {kJan3 + 2 * kDay + 8 * kHour, 0x30000, 60, "fan at 4800 rpm"},
    };
}

// The gateway's messages in time order: what a search of its modules shows.
const std::vector<std::string> kGatewayInOrder = {
    "board temperature 86 \xC2\xB0"
    "C",
    "link up on eth0",
    "update failed: <timeout> & retry",
    "dhcp lease renewed",
    "login failed for admin",
    "checksum mismatch in sector 7",
    "fan at 4800 rpm"};

// Names for the gateway's four module ids. The day files store ids alone, so a search by name such
// as -u NetMgr depends on these, or on a names file.
const std::vector<std::string> kNames = {"--module-name",    "0x10000=NetMgr", "--module-name",
                                         "0x20000=Firmware", "--module-name",  "0x30000=Sensors",
                                         "--module-name",    "0x40000=WebUI"};
// Picks the gateway's own messages and leaves out the lines the plug-in writes about itself, which
// come under a different module id.
const std::vector<std::string> kGatewayModules = {"-u", "NetMgr",  "-u", "Firmware",
                                                  "-u", "Sensors", "-u", "WebUI"};
// Covers the gateway's three days. Without a range or -n, search looks at today alone and would
// find nothing in a folder from 2024.
const std::vector<std::string> kRange = {"--since", "2024-01-01", "--until", "2024-01-10"};

// Puts argument lists one after the other, in the order given, so that a test can mix the shared
// constants with words of its own. An empty part adds nothing.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// parse throws on a line that is no JSON, so a stray note or heading on standard output fails the
// test instead of being passed over.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
    std::vector<nlohmann::json> entries;
    for (const std::string& line : SplitLines(out)) entries.push_back(nlohmann::json::parse(line));
    return entries;
}

// Keeps the order of the entries, so a comparison with an expected list checks the order as well
// as the choice. An entry without a text makes at() throw.
std::vector<std::string> TextsOf(const std::vector<nlohmann::json>& entries) {
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.push_back(entry.at("text"));
    return texts;
}

// Everything of a folder that a write, a create, a removal or a touch would
// change: the names, the bytes, the sizes, the modes and the three times.
struct Stamp {
    // Relative to the root of the walk; the root itself has the empty path.
    std::string path;
    mode_t mode;
    off_t size;
    uid_t owner;
    int64_t atime, mtime, ctime;  // nanoseconds
    std::string content;
    bool operator==(const Stamp& o) const {
        return std::tie(path, mode, size, owner, atime, mtime, ctime, content) ==
               std::tie(o.path, o.mode, o.size, o.owner, o.atime, o.mtime, o.ctime, o.content);
    }
};

// googletest finds this function by its name and prints a Stamp with it when a comparison fails.
// The content is left out, as a day file would bury the numbers.
void PrintTo(const Stamp& s, std::ostream* out) {
    *out << s.path << " mode " << std::oct << s.mode << std::dec << " size " << s.size << " a"
         << s.atime << " m" << s.mtime << " c" << s.ctime;
}

// Seconds and nanoseconds in one number, so that two stamps compare exactly. A time in 2024 is
// about 1.7e18, well inside the range of int64_t.
int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

// Visits a folder before what is in it, and the names in sorted order. readdir promises no order,
// and two snapshots of an untouched folder are equal only if they list the same paths in the same
// sequence.
void Walk(const std::string& root, const std::string& relative,
          const std::function<void(const std::string&)>& visit) {
    visit(relative);
    // opendir fails on a plain file, and that ends the recursion without asking for the type
    // first.
    if (DIR* directory = opendir((root + relative).c_str())) {
        // The names are collected and the directory closed before going deeper, so one descriptor
        // is open at a time and a visit may change entries without disturbing a running readdir.
        std::vector<std::string> names;
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(directory);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) Walk(root, relative + "/" + name, visit);
    }
}

// Takes the snapshot the tests compare before and after a run. Reading it opens the files too, so
// SettleAccessTimes has to come first, or the snapshot could move the access times it records.
std::vector<Stamp> StampsOf(const std::string& root) {
    std::vector<Stamp> stamps;
    Walk(root, "", [&](const std::string& relative) {
        struct stat info;
        // The times are taken before the content is read below, so that reading cannot touch the
        // values kept in this stamp. lstat describes a link itself and not its target.
        lstat((root + relative).c_str(), &info);
        Stamp stamp{relative,
                    info.st_mode,
                    S_ISDIR(info.st_mode) ? 0 : info.st_size,
                    info.st_uid,
                    Nanoseconds(info.st_atim),
                    Nanoseconds(info.st_mtim),
                    Nanoseconds(info.st_ctim),
                    S_ISREG(info.st_mode) ? testing::ReadFile(root + relative) : ""};
        stamps.push_back(stamp);
    });
    return stamps;
}

// Sets every access time an hour ahead. A mount with relatime (the default)
// then records no read, so any change of a time stamp is a change logcore made.
void SettleAccessTimes(const std::string& root) {
    Walk(root, "", [&](const std::string& relative) {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        // relatime renews an access time when it is no later than the modification or change time,
        // or more than a day old. One that lies an hour ahead is neither.
        times[0].tv_sec += 3600;
        times[1].tv_nsec = UTIME_OMIT;
        // UTIME_OMIT leaves the modification time as it is, but the call itself moves the change
        // time. The first snapshot must therefore come after this function, not before.
        utimensat(AT_FDCWD, (root + relative).c_str(), times, AT_SYMLINK_NOFOLLOW);
    });
}

// Gives each test a new scratch folder holding a device directory, filled by a real session of the
// plug-in. Tests add files, folders or further sessions on top, and run logcore through Read, Ok
// or Json, each built on the one before.
class LogcoreReading : public ::testing::Test {
  protected:
    // Runs under the UTC zone set by zone_, so 10 * kHour after kJan3 is stored as 10:00:00 in
    // 20240103.txt.
    void SetUp() override {
        ASSERT_EQ(mkdir(device.c_str(), 0755), 0);
        WriteThroughPlugIn(device, Gateway());
    }

    // logcore over the device's working directory, its messages named.
    ChildRun Read(const std::vector<std::string>& arguments,
                  std::vector<std::string> environment = {}) {
        // --dir goes before the command and the module names after its arguments. A test that must
        // do without either calls RunLogcore itself.
        return RunLogcore(Join({{"--dir", device}, arguments, kNames}), std::move(environment));
    }
    // Uses EXPECT, because the ASSERT macros return without a value and do not compile in a
    // function that returns one. After a wrong status the test goes on and shows the output.
    ChildRun Ok(const std::vector<std::string>& arguments) {
        ChildRun run = Read(arguments);
        EXPECT_EQ(run.status, 0) << Describe(run);
        return run;
    }
    // Searches kRange as JSON lines. Arguments come after the range, and the plug-in's own lines
    // are among the entries unless a -u or another filter leaves them out.
    std::vector<nlohmann::json> Json(const std::vector<std::string>& arguments) {
        return JsonLines(Ok(Join({{"search", "-o", "jsonl"}, kRange, arguments})).out);
    }

    // logcore runs with the test's environment, so the zone set here holds for the child too. A
    // test that sets another zone changes how a logcore started after it reads the clock times.
    testing::ScopedTimeZone zone_{"UTC0"};
    testing::ScratchDirectory scratch_;
    // Members are initialised in the order they are declared, so both paths have to stay below
    // scratch_.
    const std::string device = scratch_ / "device";
    const std::string logs = device + "/logs";
};

TEST(ReadOnlyEnv, RefusesEveryCallThatWritesAndReadsAsUsual) {
    testing::ScratchDirectory scratch;
    testing::WriteFile(scratch / "file", "bytes");
    SettleAccessTimes(scratch.path());
    const std::vector<Stamp> before = StampsOf(scratch.path());
    reader::ReadOnlyEnv env;
    const std::string dir = scratch.path();
    std::string made;
    // Each closure gives true if its call got through, so one check serves calls that return a
    // bool and calls that return a file. The append is tried on an existing file and on a new
    // name, since creating one would change the folder too.
    const std::pair<const char*, std::function<bool()>> writes[] = {
        {"CreateDirectory", [&] { return env.CreateDirectory(dir + "/new"); }},
        {"RemoveFile", [&] { return env.RemoveFile(dir + "/file"); }},
        {"RenameFile", [&] { return env.RenameFile(dir + "/file", dir + "/moved"); }},
        {"SyncDirectory", [&] { return env.SyncDirectory(dir); }},
        {"OpenAppendFile", [&] { return env.OpenAppendFile(dir + "/file") != nullptr; }},
        {"OpenAppendFile new", [&] { return env.OpenAppendFile(dir + "/new.txt") != nullptr; }},
        {"OpenTruncatedFile", [&] { return env.OpenTruncatedFile(dir + "/file") != nullptr; }},
        {"CreateUniqueFile", [&] { return env.CreateUniqueFile(dir + "/t.", &made) != nullptr; }},
        {"IsWritable", [&] { return env.IsWritable(dir); }},
    };
    for (const auto& [name, call] : writes) {
        errno = 0;
        EXPECT_FALSE(call()) << name;
    }
    // Nine calls are turned down and eight are counted: IsWritable is the one in the table that
    // asks without trying to change anything.
    EXPECT_EQ(env.refusals(), 8u);
    std::string content;
    EXPECT_TRUE(env.ReadWholeFile(dir + "/file", 100, &content));
    EXPECT_EQ(content, "bytes");
    EXPECT_NE(env.OpenReadableFile(dir + "/file"), nullptr);
    // Compared after the reads as well, so the two reading calls are held to the same rule as the
    // refused writes.
    EXPECT_EQ(StampsOf(scratch.path()), before);
}

TEST_F(LogcoreReading, EveryReadingCommandLeavesEveryByteAndTimeStamp) {
    SettleAccessTimes(device);
    const std::vector<Stamp> before = StampsOf(device);
    // The root, the logs folder and three day files make five. This guards the comparisons below,
    // which would pass trivially over an empty folder.
    ASSERT_GT(before.size(), 4u);
    // The status belongs to the table because a command that fails must leave the folder untouched
    // as well.
    const struct {
        std::vector<std::string> arguments;
        int status;
    } commands[] = {
        {Join({{"search"}, kRange}), 0},
        {Join({{"search", "-o", "jsonl"}, kRange}), 0},
        {Join({{"search", "-o", "xml"}, kRange}), 0},
        {Join({{"search", "-o", "raw"}, kRange}), 0},
        {{"search", "-n", "3"}, 0},
        {Join({{"search", "-r", "-p", "err", "-g", "fail|sum"}, kRange}), 0},
        {Join({{"search", "-D", logs}, kRange}), 0},
        {{"stats"}, 0},
        {{"stats", "-o", "jsonl", "--by", "hour"}, 0},
        {{"search", "--dir", logs}, 1},  // the log directory taken for a working one
        {{"--version"}, 0},
    };
    // The snapshot is compared after each command, not once at the end, so a failure names the
    // command that changed something.
    for (const auto& command : commands) {
        const ChildRun run = RunLogcore(Join({{"--dir", device}, command.arguments}));
        EXPECT_EQ(run.status, command.status) << Describe(run);
        EXPECT_EQ(StampsOf(device), before) << Describe(run);
    }
    // Following, too, and run from inside the folder.
    ChildSetup setup;
    // The path is relative and is resolved in setup.directory, where the child changes to before
    // it starts logcore.
    setup.arguments = {"search", "-f", "-D", "logs", "-o", "raw"};
    setup.directory = device;
    LogcoreChild follower(setup);
    EXPECT_TRUE(follower.ReadUntil(
        [](const std::string& out) { return out.find("fan at 4800 rpm") != std::string::npos; },
        20));
    // The signal goes out once the last stored message has appeared, so the follower has surely
    // read the folder by then. An interrupt is its normal end: status 0, not 130.
    follower.Signal(SIGINT);
    EXPECT_EQ(follower.Wait(20).status, 0);
    EXPECT_EQ(StampsOf(device), before);
}

TEST_F(LogcoreReading, AReadOnlyFolderIsReadByAnUnprivilegedUser) {
    const std::vector<std::string> search = Join({{"search", "-o", "jsonl"}, kRange});
    // The owner's output, taken while the folder still has its usual modes, is what the
    // unprivileged run has to reproduce byte for byte.
    const ChildRun owner = Read(search);
    ASSERT_EQ(owner.status, 0) << Describe(owner);
    // Directories keep their execute bit, without which the files inside could not be opened. The
    // write bits go everywhere, so even the owner can create nothing here.
    Walk(device, "", [&](const std::string& relative) {
        struct stat info;
        lstat((device + relative).c_str(), &info);
        chmod((device + relative).c_str(), S_ISDIR(info.st_mode) ? 0555 : 0444);
    });
    // Another user also has to pass through the scratch folder above the device, so that one is
    // opened for reading and entering.
    chmod(scratch_.path().c_str(), 0755);
    // After the chmod calls, because those move the change times, and before the snapshot, because
    // this moves them again.
    SettleAccessTimes(device);
    const std::vector<Stamp> before = StampsOf(device);

    ChildSetup setup;
    setup.arguments = Join({{"--dir", device}, search, kNames});
    // Mode bits do not hold root back, so a test run as root needs another user. Any other user is
    // already bound by the modes and could not switch anyway.
    if (geteuid() == 0) setup.user = 65534;  // nobody
    LogcoreChild child(setup);
    const ChildRun run = child.Wait();
    // These are the codes LogcoreChild's child side leaves with when it cannot change user, enter
    // the directory or start the program. They tell about the machine and not about logcore, so
    // the test is skipped.
    if (run.status == 125 || run.status == 126 || run.status == 127) {
        GTEST_SKIP() << "cannot run logcore as an unprivileged user here (exit " << run.status
                     << ": no setuid, or the build is out of that user's reach)";
    }
    EXPECT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.out, owner.out);
    EXPECT_EQ(StampsOf(device), before);

    // The old way, a session of the plug-in, cannot even start there.
    setup.arguments = Join({{"--dir", device}, search, {"--session"}});
    LogcoreChild session(setup);
    EXPECT_EQ(session.Wait().status, 1);
    EXPECT_EQ(StampsOf(device), before);
    // The write bits return so that the scratch folder can be emptied. Walk calls this on a
    // directory before listing it, so the order from the top down works.
    Walk(device, "",
         [&](const std::string& relative) { chmod((device + relative).c_str(), 0755); });
}

// Both roads to the same folder: the plug-in's code in-process, and a session
// of the built plug-in answering Read. The session adds lines of its own to
// today's file, outside every range asked for here.
TEST_F(LogcoreReading, TheReaderAndASessionFindTheSameEntries) {
    // A plain range, a lowest level, a single day, the highest named level, modules and a pattern.
    // The one with LogPI brings in lines the plug-in wrote about itself.
    const std::vector<std::vector<std::string>> requests = {
        kRange,
        Join({kRange, {"-p", "warning"}}),
        {"--since", "2024-01-04", "--until", "2024-01-04 23:59:59"},
        Join({kRange, {"-p", "crit"}}),
        Join({kRange, {"-u", "NetMgr", "-u", "LogPI"}}),
        Join({kRange, {"-g", "fail"}}),
    };
    for (const auto& request : requests) {
        const auto reader = JsonLines(Ok(Join({{"search", "-o", "jsonl"}, request})).out);
        const auto session =
            JsonLines(Ok(Join({{"search", "-o", "jsonl", "--session"}, request})).out);
        // Joins the fields that both ways must agree on and sorts them, so the comparison is about
        // which entries are found and not about their order. Fields such as day_file stay out.
        const auto key = [](const std::vector<nlohmann::json>& entries) {
            std::vector<std::string> keys;
            for (const auto& e : entries) {
                keys.push_back(e.at("time").dump() + e.at("epoch").dump() + e.at("level").dump() +
                               e.at("level_name").dump() + e.at("module").dump() +
                               e.at("text").dump());
            }
            std::sort(keys.begin(), keys.end());
            return keys;
        };
        // Two empty results would agree as well, so each request has to find something.
        EXPECT_FALSE(reader.empty()) << ::testing::PrintToString(request);
        EXPECT_EQ(key(reader), key(session)) << ::testing::PrintToString(request);
    }
}

// A month of day files as a busy device leaves them: every level, named and
// unnamed modules, times out of order, texts with markup, tabs and bytes that
// are no UTF-8, a damaged line now and then, a line longer than a block, and
// a busy day of two files, each many reads long.
void WriteGeneratedMonth(const std::string& logs) {
    // A fixed seed makes a failure repeatable. The unsigned arithmetic wraps around at 32 bits,
    // which is well defined and part of how the generator works.
    uint32_t seed = 21;
    const auto next = [&seed](size_t below) {
        // The low bits of such a generator repeat after few steps, so the lowest eight are dropped
        // before the remainder is taken. `below` must not be 0.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % static_cast<uint32_t>(below);
    };
    // Written as PI= has them, in hex without 0x. The last two are not in kNames, so their entries
    // have no module name, which the comparison below has to allow for.
    const std::vector<std::string> modules = {"10000", "20000", "30000", "40000", "abcde", "0"};
    const std::vector<std::string> texts = {"link <up> & \"ready\"",
                                            "pump\tpressure 4 bar",
                                            "temp \xB0"
                                            "C \xFF\xFE raw",
                                            "CRC error on port 3",
                                            "",
                                            "fail: retry 2 of 5"};
    // 60 lies between two named levels and 100000 far above the highest, so filters by level are
    // also tried on numbers without a name.
    const std::vector<int> levels = {0, 25, 50, 60, 75, 100, 100000};
    // Day 15 gets 6000 lines in its first file and 3000 in its second. For the other days this is
    // 0, which means the usual 300 lines and no second file.
    const auto busy = [](int day, int file) { return day == 15 ? 6000 - 3000 * file : 0; };
    // Twice the 29 days of February 2024: 0 to 28 are the .txt files and 29 to 57 the .TXT ones.
    // Of the second half only 43 is written, as 1 + 43 % 29 = 15.
    for (int file = 0; file < 58; ++file) {
        const int day = 1 + file % 29;
        if (file >= 29 && busy(day, 1) == 0) continue;
        char name[32];
        std::snprintf(name, sizeof name, file < 29 ? "/202402%02d.txt" : "/202402%02d.TXT", day);
        std::string content;
        for (int i = 0; i < std::max(300, busy(day, file / 29)); ++i) {
            // Any second of the day, without regard to the line above, so nearly every file is out
            // of time order and has to be sorted when read.
            const uint32_t second = next(86400);
            char clock[16];
            std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", second / 3600, second / 60 % 60,
                          second % 60);
            // About one line in forty has a damaged one above it, with a level that is no number.
            // Both ways have to pass over it and go on with the next line.
            if (next(40) == 0) content += "TM=" + std::string(clock) + ";LV=bad line\n";
            // A text of 70000 bytes, above the 65536 of a block. It appears once, at 01:00 on the
            // 7th with level 50, and decides which requests below expect a long line.
            if (day == 7 && i == 100)
                content += "TM=01:00:00;LV=50;PI=10000;TX=" + std::string(70000, 'y') + "\n";
            // The running number at the end tells apart lines that otherwise share a text, and
            // gives the pattern #1[0-9]+$ something to match.
            content += "TM=" + std::string(clock) +
                       ";LV=" + std::to_string(levels[next(levels.size())]) +
                       ";PI=" + modules[next(modules.size())] + ";TX=" + texts[next(texts.size())] +
                       " #" + std::to_string(i) + "\n";
        }
        testing::WriteFile(logs + name, content);
    }
}

TEST_F(LogcoreReading, TheReaderAndASessionFindTheSameEntriesInAGeneratedMonth) {
    WriteGeneratedMonth(logs);
    const std::vector<std::string> month = {"--since", "2024-02-01", "--until",
                                            "2024-02-29 23:59:59"};
    // The last range starts and ends within a day, so the first and last file are cut by time. It
    // begins at 00:30, just early enough to include the long line of 01:00.
    const std::vector<std::vector<std::string>> requests = {
        month,
        Join({month, {"-p", "75"}}),
        Join({month, {"-p", "crit"}}),
        Join({month, {"-g", "CRC error", "-p", "50"}}),
        Join({month, {"-g", "#1[0-9]+$", "-u", "NetMgr"}}),
        {"--since", "2024-02-07 00:30", "--until", "2024-02-09 12:00"},
    };
    for (const auto& request : requests) {
        // The reader takes lines longer than the plug-in's block, which a
        // session passes over: those are counted apart.
        size_t longer = 0;
        // Turns a result into sorted keys for comparison. Texts over 65536 bytes are counted in
        // `longer` and left out, since a session does not return them.
        const auto keys = [&](const std::vector<std::string>& arguments) {
            std::vector<std::string> found;
            for (const auto& e : JsonLines(Ok(arguments).out)) {
                if (e.at("text").get<std::string>().size() > 65536) {
                    ++longer;
                    continue;
                }
                // The documents name a module without a name as the plug-in does, the
                // reader by its id.
                std::string module = e.at("module");
                // The JSON of the reader shows an unnamed module by its id, such as 0xabcde, where
                // a session says "invalid". If name and id are the same text, the key takes the
                // session's word.
                if (e.contains("module_id")) {
                    char id[16];
                    std::snprintf(id, sizeof id, "0x%x", e.at("module_id").get<uint32_t>());
                    if (module == id) module = "invalid";
                }
                found.push_back(e.at("epoch").dump() + e.at("level").dump() + module +
                                e.at("text").dump());
            }
            std::sort(found.begin(), found.end());
            return found;
        };
        const auto reader = keys(Join({{"search", "-o", "jsonl"}, request}));
        EXPECT_GT(reader.size(), 10u) << ::testing::PrintToString(request);
        // The long line is at Warning, in the first days of the month.
        const size_t expected = request == month || request == requests.back() ? 1 : 0;
        EXPECT_EQ(longer, expected) << ::testing::PrintToString(request);
        EXPECT_EQ(reader, keys(Join({{"search", "-o", "jsonl", "--session"}, request})))
            << ::testing::PrintToString(request);
        // `longer` is not reset between the two calls, so the same number here means the session
        // added none.
        EXPECT_EQ(longer, expected) << "none from a session";
    }
    // Days and parts of days made at once come out as one after another do,
    // byte for byte, in every form.
    const std::vector<std::vector<std::string>> forms = {
        {"-o", "jsonl"},     {"-o", "raw"},
        {"-o", "raw", "-r"}, {"-o", "table", "--no-pager"},
        {"-o", "cat"},       {"-o", "short-iso", "-p", "50"}};
    for (const auto& form : forms) {
        // One thread gives the reference output, and the runs with 3 and 5 are compared with it as
        // whole strings, so even a swap of two entries with equal times is noticed.
        const std::string one = Ok(Join({{"search", "-j", "1"}, form, month})).out;
        // The month holds 28 * 300 + 6000 + 3000 = 17400 generated entries. With -p 50 about five
        // in seven remain, some 12400, so 9000 is passed in each form and a truncated result would
        // show.
        EXPECT_GT(std::count(one.begin(), one.end(), '\n'), 9000) << one.substr(0, 400);
        for (const char* jobs : {"3", "5"}) {
            EXPECT_EQ(Ok(Join({{"search", "-j", jobs}, form, month})).out, one)
                << ::testing::PrintToString(form) << " -j " << jobs;
        }
    }
    // The counts of separate threads have to add up to those of a single one, hour by hour and in
    // the same order.
    const std::string counted =
        Ok(Join({{"stats", "-o", "jsonl", "--by", "hour", "-j", "1"}, month})).out;
    EXPECT_NE(counted.find("\"entries\""), std::string::npos) << counted;
    EXPECT_EQ(Ok(Join({{"stats", "-o", "jsonl", "--by", "hour", "-j", "4"}, month})).out, counted);
}

// Days written in time order come out as stored, their files one after the
// other; a day out of order sorted, and one with a line in five hundred
// stamped earlier than the one above; with one thread as with several.
TEST_F(LogcoreReading, RawLinesOfDaysInTimeOrderComeOutAsStored) {
    // The stamp takes the first 11 characters, as in TM=00:10:00, with leading zeros. Comparing
    // text therefore compares time, which the two sorts below rely on.
    const auto line = [](int second, int level, const std::string& text) {
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", second / 3600, second / 60 % 60,
                      second % 60);
        return "TM=" + std::string(clock) + ";LV=" + std::to_string(level) +
               ";PI=10000;TX=" + text + "\n";
    };
    // Four kinds of day: two files in time order, one whose lines share a single time, one fully
    // mixed, and one with a few lines stamped too early.
    std::string first, second, equal, shuffled;
    for (int i = 0; i < 300; ++i) {
        // Times run from 0 to 2990 seconds, and those of the second file from 4000 to 4099, so the
        // two files of the day do not overlap and can be put out one after the other.
        first += line(i * 10, 25 + i % 4 * 25, "first " + std::to_string(i));
        // The damaged line is stamped 12:00, far later than its neighbours. As it is no entry, its
        // time must not make the day count as out of order.
        if (i == 150) first += "TM=12:00:00;LV=damaged\n";
        if (i < 100) second += line(4000 + i, 50, "second " + std::to_string(i));
        // With 01:00:00 throughout, nothing but the place in the file can order these lines, so
        // this day shows that equal times keep their stored order.
        equal += line(3600, 25 + i % 4 * 25, "equal " + std::to_string(i));
    }
    std::vector<std::string> out;
    for (int i = 0; i < 50; ++i) {
        // 7919 and 3000 share no factor, so the 50 times are all different: 0, then 1919, then
        // 838, and so on. That leaves no ties for the sort.
        out.push_back(line((i * 7919) % 3000, 50, "out " + std::to_string(i)));
    }
    for (const std::string& l : out) shuffled += l;
    std::stable_sort(out.begin(), out.end());  // the clock leads each line, in fixed width
    std::vector<std::string> nearly;
    for (int i = 0; i < 2000; ++i) {
        nearly.push_back(line(i % 500 == 499 ? i * 20 - 1000 : i * 20, 25 + i % 4 * 25,
                              "nearly " + std::to_string(i)));
    }
    std::string nearlyStored;
    for (const std::string& l : nearly) nearlyStored += l;
    std::stable_sort(nearly.begin(), nearly.end(), [](const std::string& a, const std::string& b) {
        return a.compare(0, 11, b, 0, 11) < 0;
    });
    testing::WriteFile(logs + "/20240301.TXT", first);
    testing::WriteFile(logs + "/20240301.txt", second);
    testing::WriteFile(logs + "/20240302.txt", equal);
    testing::WriteFile(logs + "/20240303.txt", shuffled);
    testing::WriteFile(logs + "/20240304.txt", nearlyStored);
    // 0 lets each entry pass, 75 about half of those with mixed levels. The shuffled day is at
    // level 50 throughout and disappears at 75.
    for (const int lowest : {0, 75}) {
        std::string wanted;
        for (const std::string* text : {&first, &second, &equal}) {
            std::istringstream lines(*text);
            for (std::string l; std::getline(lines, l);) {
                // The damaged line has no TX= part and is not expected in the output, although raw
                // otherwise shows lines as stored.
                if (l.find(";TX=") == std::string::npos) continue;
                // stoi reads the digits after ";LV=" and stops at the next semicolon.
                if (std::stoi(l.substr(l.find(";LV=") + 4)) >= lowest) wanted += l + "\n";
            }
        }
        for (const std::string& l : out) {
            if (lowest == 0) wanted += l;
        }
        for (const std::string& l : nearly) {
            if (std::stoi(l.substr(l.find(";LV=") + 4)) >= lowest) wanted += l;
        }
        for (const char* jobs : {"1", "3"}) {
            const std::vector<std::string> request = {"search",
                                                      "-o",
                                                      "raw",
                                                      "-j",
                                                      jobs,
                                                      "-p",
                                                      std::to_string(lowest),
                                                      "--since",
                                                      "2024-03-01",
                                                      "--until",
                                                      "2024-03-04 23:59:59"};
            EXPECT_EQ(Ok(request).out, wanted) << "-j " << jobs << " -p " << lowest;
        }
    }
}

// A limit given with -n takes the newest entries, and -r only turns the order of what is shown: -n
// 3 and -n 3 -r give the same three messages in opposite order. A limit above the number of
// entries gives them all.
TEST_F(LogcoreReading, DaysInDateOrderEntriesInTimeOrderTheLastOnesFromTheEnd) {
    std::vector<std::string> reversed(kGatewayInOrder.rbegin(), kGatewayInOrder.rend());
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> texts;
    } cases[] = {
        {{}, kGatewayInOrder},
        {{"-r"}, reversed},
        {{"-n", "3"},
         {"login failed for admin", "checksum mismatch in sector 7", "fan at 4800 rpm"}},
        {{"-n", "3", "-r"},
         {"fan at 4800 rpm", "checksum mismatch in sector 7", "login failed for admin"}},
        {{"-n", "0"}, {}},
        {{"-n", "100"}, kGatewayInOrder},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextsOf(Json(Join({kGatewayModules, c.arguments}))), c.texts)
            << ::testing::PrintToString(c.arguments);
    }
    // -n alone reaches back past today without --since.
    const ChildRun last = Ok(Join({{"search", "-n", "1", "-o", "raw"}, kGatewayModules}));
    // The exact line shows that the newest message is found in a folder of 2024 without a range,
    // and that raw keeps the stored form, with the module id in hex.
    EXPECT_EQ(last.out, "TM=08:00:00;LV=60;PI=30000;TX=fan at 4800 rpm\n");
}

TEST_F(LogcoreReading, FiltersCombine) {
    // Several -u widen the choice, while filters of different kinds must all hold. -p is a lowest
    // level, and a module may be a name in any case, a hex id or a decimal one: 131072 is 0x20000.
    // With two -G patterns an entry goes if either matches: "link up on eth0" falls to the digit
    // and "update failed: <timeout> & retry" to the bracket.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> texts;
    } cases[] = {
        {{"-u", "NetMgr"}, {"link up on eth0", "dhcp lease renewed"}},
        {{"-u", "netmgr", "-u", "0x40000"},
         {"link up on eth0", "dhcp lease renewed", "login failed for admin"}},
        {{"-u", "131072"}, {"update failed: <timeout> & retry", "checksum mismatch in sector 7"}},
        {{"-g", "fail"}, {"update failed: <timeout> & retry", "login failed for admin"}},
        {{"-g", "FAIL"}, {}},
        {{"-g", "FAIL", "-i"}, {"update failed: <timeout> & retry", "login failed for admin"}},
        {{"-g", "^(link|fan) "}, {"link up on eth0", "fan at 4800 rpm"}},
        {{"-g", "86 \xC2\xB0"},
         {"board temperature 86 \xC2\xB0"
          "C"}},
        {{"-p", "crit"},
         {"board temperature 86 \xC2\xB0"
          "C"}},
        {{"-p", "err", "-u", "Firmware", "-g", "sector"}, {"checksum mismatch in sector 7"}},
        {{"-p", "60", "-u", "Sensors"},
         {"board temperature 86 \xC2\xB0"
          "C",
          "fan at 4800 rpm"}},
        {{"-p", "info", "-u", "NetMgr"}, {"link up on eth0", "dhcp lease renewed"}},
        {{"-p", "warning", "-u", "NetMgr"}, {"link up on eth0"}},
        {{"-g", "fail", "-G", "admin"}, {"update failed: <timeout> & retry"}},
        {{"-u", "NetMgr", "-G", "LINK", "-i"}, {"dhcp lease renewed"}},
        {{"-G", "[[:digit:]]", "-G", "[<&]", "-u", "NetMgr", "-u", "Firmware", "-u", "WebUI"},
         {"dhcp lease renewed", "login failed for admin"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found = TextsOf(Json(c.arguments));
        EXPECT_EQ(found, c.texts) << ::testing::PrintToString(c.arguments);
    }
    // An id copied from a day file's PI= is hex; plain digits are decimal, as said.
    EXPECT_THAT(Ok(Join({{"search", "-u", "30000"}, kRange})).err,
                ::testing::StartsWith("logcore: note: --module 30000 is read as decimal, the id 0x7530; the day files "
              "write ids in hex (PI=30000 is the id 0x30000): for that one write -u 0x30000\n"));
}

TEST_F(LogcoreReading, EachFormatCarriesWhatTheDayFilesHold) {
    const std::string dayFile = logs + "/20240105.txt";
    // The newest message of the Sensors module, "fan at 4800 rpm" of January 5, for which each
    // field can be worked out from Gateway().
    const auto entries = Json({"-u", "Sensors", "-n", "1"});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].at("module"), "Sensors");
    EXPECT_EQ(entries[0].at("module_id"), 0x30000);
    EXPECT_EQ(entries[0].at("day_file"), dayFile);
    // The label is the name of the device's folder, not that of the logs folder in it, which would
    // be the same for each device.
    EXPECT_EQ(entries[0].at("folder"), "device");
    EXPECT_EQ(entries[0].at("epoch"), kJan3 + 2 * kDay + 8 * kHour);
    EXPECT_EQ(entries[0].at("time"), "2024-01-05T08:00:00+00:00");
    // Level 60 has no name of its own, so the field is there but null.
    EXPECT_TRUE(entries[0].at("level_name").is_null());

    // raw: the lines as stored, each day's in time order.
    const std::string raw = Ok(Join({{"search", "-o", "raw"}, kRange})).out;
    // Both sides are sorted for the comparison, because raw puts a day in time order while the
    // file has it in the order of writing. Without -u the plug-in's own lines are part of it.
    std::vector<std::string> stored;
    for (const char* day : {"20240103", "20240104", "20240105"}) {
        for (const std::string& line : SplitLines(testing::ReadFile(logs + "/" + day + ".txt"))) {
            stored.push_back(line);
        }
    }
    std::vector<std::string> shown = SplitLines(raw), sortedShown = shown;
    std::sort(stored.begin(), stored.end());
    std::sort(sortedShown.begin(), sortedShown.end());
    EXPECT_EQ(sortedShown, stored);
    // The message of 08:00 was written third on its day, yet leads the output.
    EXPECT_EQ(shown.front(),
              "TM=08:00:00;LV=100;PI=30000;TX=board temperature 86 \xC2\xB0"
              "C")
        << raw;

    // xml: result documents, one per day, then the closing one; the same entries as jsonl.
    const std::vector<std::string> documents =
        SplitLines(Ok(Join({{"search", "-o", "xml"}, kRange, kGatewayModules})).out);
    // One document for each of the three days, and the closing one, which has no entries.
    ASSERT_EQ(documents.size(), 4u);
    // 524288 is 0x80000, the id of the plug-in's own module, LogPI.
    EXPECT_EQ(documents.back(), R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>)"
                                R"(<Tuka><Logs ID="524288"></Logs></Tuka>)");
    // 1704279600 is kJan3 plus 11 hours. The text has < > and & in it, which must be escaped for
    // the document to parse.
    EXPECT_THAT(documents[0], HasSubstr(R"(<Firmware Level="75" Time="1704279600">update )"
                                        R"(failed: &lt;timeout&gt; &amp; retry</Firmware>)"));
    // Read back with the parser and put together, the documents give the gateway's texts again,
    // which shows that escaping and order survive the way through XML.
    std::vector<std::string> texts;
    for (const std::string& text : documents) {
        std::vector<reader::Entry> parsed;
        ASSERT_TRUE(reader::ParseSearchResult(text, &parsed)) << text;
        for (const auto& entry : parsed) texts.push_back(entry.text);
    }
    EXPECT_EQ(texts, kGatewayInOrder);

    // --utc against the local zone.
    testing::ScopedTimeZone berlin("Europe/Berlin");
    // The files are the same as before, but the zone is now an hour ahead of UTC, so the stored
    // 08:00:00 means 07:00 UTC.
    const auto local = Json({"-u", "Sensors", "-n", "1"});
    const auto utc = Json({"-u", "Sensors", "-n", "1", "--utc"});
    ASSERT_EQ(local.size(), 1u);
    ASSERT_EQ(utc.size(), 1u);
    // The clock times of the day files are read as the reader's local time.
    EXPECT_EQ(local[0].at("time"), "2024-01-05T08:00:00+01:00");
    EXPECT_EQ(utc[0].at("time"), "2024-01-05T07:00:00+00:00");
    // --utc changes how the moment is written and not the moment itself.
    EXPECT_EQ(local[0].at("epoch"), utc[0].at("epoch"));
}

// Display columns of the text before `at`: a UTF-8 character takes one.
size_t ColumnOf(const std::string& row, size_t at) {
    // Alignment cannot be checked by byte offsets: "Température" takes 12 bytes but 11 columns.
    size_t columns = 0;
    for (size_t i = 0; i < at && i < row.size(); ++i) {
        // The bytes of a UTF-8 character after its first have the form 10xxxxxx. Masked with 0xC0
        // they give 0x80 and are not counted.
        if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++columns;
    }
    return columns;
}

TEST_F(LogcoreReading, TheTableAlignsByCharactersAndShowsNoControlBytes) {
    // A second session in the same folder adds a text with a bell and an escape sequence that
    // would set a terminal's title if it were sent unchanged.
    WriteThroughPlugIn(
        device, {{kJan3 + 2 * kDay + 9 * kHour, 0x50000, 50, "bell\x07 and escape\x1b]0;title"}});
    const ChildRun run = Ok(Join({{"search", "--module-name", "0x50000=Température"}, kRange}));
    const std::vector<std::string> rows = SplitLines(run.out);
    ASSERT_GE(rows.size(), 3u);
    // The heading gives the column where texts must start. A row with a two-byte character in its
    // module name is compared with it, and so is one without.
    const size_t textColumn = ColumnOf(rows[0], rows[0].find("TEXT"));
    for (const std::string& row : rows) {
        for (const char* text : {"fan at 4800 rpm", "bell"}) {
            const size_t at = row.find(text);
            if (at != std::string::npos) {
                EXPECT_EQ(ColumnOf(row, at), textColumn) << row;
            }
        }
    }
    // The plug-in stores ";" as "-"; the control bytes are shown, not sent.
    EXPECT_THAT(run.out, HasSubstr("Température  bell\\x07 and escape\\x1b]0-title"));
    // Neither the message nor logcore's own colours may leave an escape byte here: standard output
    // is a pipe, and the child runs with NO_COLOR=1.
    EXPECT_THAT(run.out, Not(HasSubstr("\x1b")));
}

TEST_F(LogcoreReading, SeveralFoldersMergeInTimeOrderEachWithItsLabel) {
    // The other folder has messages at 10:30 on the first day and 07:30 on the third, each between
    // two of the device's, so the output has to switch between folders within a day.
    const std::string other = scratch_ / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    WriteThroughPlugIn(
        other, {{kJan3 + 10 * kHour + 30 * 60, 0x10000, 50, "second gateway"},
                {kJan3 + 2 * kDay + 7 * kHour + 30 * 60, 0x10000, 75, "second gateway again"}});
    // --label ties a name to a path, so the path is written just as for -D. The device, given by
    // --dir, keeps the name of its folder.
    const ChildRun run =
        Ok(Join({{"search", "-D", other + "/logs", "--label", "gw2=" + other + "/logs", "-o",
                  "jsonl", "-u", "NetMgr", "-u", "Firmware"},
                 kRange}));
    std::vector<std::string> seen;
    for (const auto& entry : JsonLines(run.out)) {
        seen.push_back(entry.at("folder").get<std::string>() + ": " +
                       entry.at("text").get<std::string>());
    }
    // Grouping by folder, or sorting by folder within a day, would give a different list: the gw2
    // messages stand between those of 10:00 and 11:00, and after that of 07:00.
    const std::vector<std::string> expected = {"device: link up on eth0",
                                               "gw2: second gateway",
                                               "device: update failed: <timeout> & retry",
                                               "device: dhcp lease renewed",
                                               "device: checksum mismatch in sector 7",
                                               "gw2: second gateway again"};
    EXPECT_EQ(seen, expected);

    const ChildRun table = Ok(Join(
        {{"search", "-D", other + "/logs", "--label", "gw2=" + other + "/logs", "-u", "NetMgr"},
         kRange}));
    EXPECT_THAT(table.out, HasSubstr("FOLDER"));
    // With two folders the table has a column for the label, and an entry's label stands before
    // its level.
    EXPECT_THAT(table.out, ::testing::ContainsRegex("gw2 +Warning +NetMgr +second gateway"));
}

TEST_F(LogcoreReading, AnUnreadableDayFileOrFolderIsNamedAndTheRestIsShown) {
    // A directory where a day file's second spelling would stand opens as no file.
    ASSERT_EQ(mkdir((logs + "/20240104.TXT").c_str(), 0755), 0);
    // Two faults at once, a folder that does not exist and a day file that cannot be read, show
    // that the first does not keep the second from being reported.
    ChildRun run = Read(
        Join({{"search", "-D", scratch_ / "missing", "-o", "jsonl"}, kRange, kGatewayModules}));
    // Status 1 tells a script that the result is incomplete, while standard output holds just the
    // entries that could be read, and stays valid JSON lines.
    EXPECT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(TextsOf(JsonLines(run.out)), kGatewayInOrder);
    EXPECT_THAT(run.err, HasSubstr("cannot read " + logs + "/20240104.TXT: "));
    EXPECT_THAT(run.err, HasSubstr("cannot read the log folder " + scratch_ / "missing/"));
    EXPECT_THAT(run.err, HasSubstr("not everything could be read"));
}

// The plug-in writes long lines whole; the reader shows them up to its
// longest, whole, and names a longer one, read in one part or several.
TEST_F(LogcoreReading, ALongLineIsShownWholeAndOneLongerThanAReaderTakesIsNamed) {
    // Each block names its own offset, so a piece that is lost, doubled or out of place changes
    // the text. At 200 KiB it is longer than one read or one block of the plug-in.
    std::string longText;
    while (longText.size() < 200 * 1024)
        longText += "block " + std::to_string(longText.size()) + ", ";
    longText += "the end";
    WriteThroughPlugIn(device, {{kJan3 + 14 * kHour, 0x10000, 50, longText}});
    const std::string day = logs + "/20240103.txt";
    // The size before appending is the offset at which the too long line starts, and the message
    // has to name exactly that byte.
    const size_t before = testing::ReadFile(day).size();
    // The text alone has the longest allowed length, and the 30 bytes of fields in front of it
    // push the line over the limit.
    const std::string overlong =
        "TM=15:00:00;LV=50;PI=10000;TX=" + std::string(reader::kLongestLine, 'o');
    std::ofstream(day, std::ios::app) << overlong << "\nTM=16:00:00;LV=50;PI=10000;TX=after it\n";
    // With several threads a file may be cut in the middle of a long line. The result and the
    // message have to be the same as with one.
    for (const char* jobs : {"1", "4"}) {
        const ChildRun run = Read(Join({{"search", "-o", "jsonl", "-j", jobs}, kRange}));
        EXPECT_EQ(run.status, 1) << "a line left out";
        const std::vector<std::string> texts = TextsOf(JsonLines(run.out));
        EXPECT_EQ(std::count(texts.begin(), texts.end(), longText), 1) << "-j " << jobs;
        // The entry behind the too long line shows that reading goes on at the next line feed.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "after it"), 1) << "-j " << jobs;
        EXPECT_THAT(run.err, HasSubstr(day + ": the line at byte " + std::to_string(before) +
                                       " holds " + std::to_string(overlong.size()) +
                                       " bytes, more than the 1048576 a line may hold to be "
                                       "read; left out"));
    }
    EXPECT_THAT(Read(Join({{"search", "-o", "raw"}, kRange})).out,
                HasSubstr(";TX=" + longText + "\n"));
}

TEST_F(LogcoreReading, FollowPrintsWhatAnotherProcessAppendsAcrossMidnight) {
    ChildSetup setup;
    // No stored message has the id 0x50000, so the output holds nothing but what is written while
    // the test runs.
    setup.arguments = {"search", "-f", "-D", logs, "-o", "raw", "-u", "0x50000"};
    LogcoreChild follower(setup);
    const auto shows = [&](const char* text) {
        return follower.ReadUntil(
            [&](const std::string& out) { return out.find(text) != std::string::npos; }, 20);
    };
    // The plug-in in this process, on a clock that passes midnight.
    const int64_t midnight = kJan3 + 3 * kDay;
    // Two seconds before and two after midnight: the first message goes to 20240105.txt and the
    // second to 20240106.txt, a file that does not exist when following starts.
    WriteThroughPlugIn(device, {{midnight - 2, 0x50000, 50, "before midnight"},
                                {midnight + 2, 0x50000, 50, "after midnight"}});
    EXPECT_TRUE(shows("after midnight")) << follower.out();
    EXPECT_TRUE(testing::FileExists(logs + "/20240106.txt"));
    // And a third process, logcore's own write, on the real clock.
    const ChildRun write =
        RunLogcore({"--dir", device, "write", "--module", "0x50000", "from another process"});
    EXPECT_EQ(write.status, 0) << Describe(write);
    EXPECT_TRUE(shows("from another process")) << follower.out();

    follower.Signal(SIGINT);
    const ChildRun run = follower.Wait(20);
    EXPECT_EQ(run.status, 0) << Describe(run);
    // The last line carries the real time, which is not known beforehand, so it is taken from the
    // output itself. This checks the number of lines and the first two; the check below covers the
    // third.
    EXPECT_EQ(SplitLines(run.out),
              (std::vector<std::string>{"TM=23:59:58;LV=50;PI=50000;TX=before midnight",
                                        "TM=00:00:02;LV=50;PI=50000;TX=after midnight",
                                        SplitLines(run.out).back()}));
    EXPECT_THAT(run.out, HasSubstr(";LV=50;PI=50000;TX=from another process\n"));
}

TEST_F(LogcoreReading, AClosedPipeEndsItQuietlyWithStatusZero) {
    std::string day;
    // Each line has at least 45 bytes, 900,000 and more together. That is far beyond what a pipe
    // holds, so logcore still has output to write when the reader leaves.
    for (int i = 0; i < 20000; ++i) {
        day += "TM=12:00:00;LV=50;PI=10000;TX=line " + std::to_string(i) + " of many\n";
    }
    testing::WriteFile(logs + "/20240107.txt", day);
    for (const bool follow : {false, true}) {
        ChildSetup setup;
        setup.arguments = {"search", "-D", logs, "--since", "2024-01-01", "-o", "raw"};
        if (follow) setup.arguments.push_back("-f");
        LogcoreChild child(setup);
        // Some output must have come before the pipe is closed, so that the closing hits a running
        // search and not one that has yet to begin.
        ASSERT_TRUE(child.ReadUntil([](const std::string& out) { return !out.empty(); }, 20));
        child.CloseOutput();
        const ChildRun run = child.Wait(20);
        // Without care for the closed pipe, SIGPIPE would end the child and Wait would report 128
        // + 13 = 141. The empty standard error shows that it does not complain either.
        EXPECT_EQ(run.status, 0) << (follow ? "following " : "") << Describe(run);
        EXPECT_EQ(run.err, "");
    }
}

// A terminal on standard output: colours, and the pager that journalctl would start.
TEST_F(LogcoreReading, ColoursAndThePagerOnATerminal) {
    // The pager used here is tee with this file: the text still reaches the terminal, and the file
    // exists just when a pager was started.
    const std::string paged = scratch_ / "paged";
    // NO_COLOR= in a case counts as given, so EnvironmentOf does not add its NO_COLOR=1. The case
    // "--no-pager wins" leaves it out and so expects no colour.
    const struct {
        const char* name;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        bool colour;
        bool paged;
    } cases[] = {
        {"a terminal", {"TERM=xterm", "NO_COLOR="}, {"--no-pager"}, true, false},
        {"TERM=dumb", {"TERM=dumb", "NO_COLOR="}, {"--no-pager"}, false, false},
        {"NO_COLOR", {"TERM=xterm", "NO_COLOR=1"}, {"--no-pager"}, false, false},
        {"--no-color", {"TERM=xterm", "NO_COLOR="}, {"--no-pager", "--no-color"}, false, false},
        {"LOGCORE_PAGER",
         {"TERM=xterm", "NO_COLOR=", "LOGCORE_PAGER=tee " + paged},
         {},
         true,
         true},
        {"PAGER", {"TERM=xterm", "NO_COLOR=", "PAGER=tee " + paged}, {}, true, true},
        {"--no-pager wins",
         {"TERM=xterm", "LOGCORE_PAGER=tee " + paged},
         {"--no-pager"},
         false,
         false},
        {"PAGER=cat is none", {"TERM=xterm", "NO_COLOR=", "PAGER=cat"}, {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the case before would look like a started pager.
        std::remove(paged.c_str());
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ChildSetup setup;
        setup.arguments =
            Join({{"--dir", device, "search", "-u", "Sensors"}, kRange, kNames, c.arguments});
        setup.environment = c.environment;
        setup.terminal = slave;
        LogcoreChild child(setup);
        // The test has to let go of its copy of the slave side. While one is open, the read loop
        // below would wait for more after the child has ended.
        close(slave);
        std::string screen;
        char buffer[4096];
        // Reading comes before Wait, because a terminal buffers little and a child that fills it
        // would block. When the last slave side is closed, read fails on Linux, and the loop ends
        // there.
        for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;) {
            screen.append(buffer, static_cast<size_t>(got));
        }
        close(master);
        EXPECT_EQ(child.Wait().status, 0) << screen;
        EXPECT_THAT(screen, HasSubstr("board temperature"));
        // The sequence stands for bold, bright white on a red background, around the level of the
        // board temperature message, which is at 100. 0m sets the colours back.
        EXPECT_EQ(screen.find("\x1b[1;97;41mCritical\x1b[0m") != std::string::npos, c.colour)
            << screen;
        EXPECT_EQ(testing::FileExists(paged), c.paged);
        if (c.paged) {
            EXPECT_THAT(testing::ReadFile(paged), HasSubstr("board temperature"));
        }
    }
}

// The first argument goes before the second, and less is the choice when both are null. The
// command is split into words at spaces and nothing else, so the semicolon in the last case stays
// part of a word and starts no second command. For cat the list of words is empty, which means no
// pager.
TEST(PagerCommand, JournalctlsOrderOfChoiceWithoutAShell) {
    using logcore::PagerCommand;
    using Words = std::vector<std::string>;
    EXPECT_EQ(PagerCommand(nullptr, nullptr), (Words{"less", "-FRSX"}));
    EXPECT_EQ(PagerCommand(nullptr, "more"), (Words{"more"}));
    EXPECT_EQ(PagerCommand("most -s", "more"), (Words{"most", "-s"}));
    EXPECT_EQ(PagerCommand("", "more"), Words{});
    EXPECT_EQ(PagerCommand(nullptr, "cat"), Words{});
    EXPECT_EQ(PagerCommand("less; rm -rf x", nullptr), (Words{"less;", "rm", "-rf", "x"}));
}

TEST(StatsBars, EachLevelInProportionAndAFewErrorsStillShow) {
    using reader::BarCells;
    using Cells = std::array<size_t, reader::kLevelClasses>;
    // A level gets its share of the width: 10 of 100 in 10 cells is 1. One entry in 1000 would be
    // 0.02 of 20 cells, yet it gets a whole one, and the largest level gives it up: 19 and not 20.
    // If the counts are below the scale, the bar is shorter than the width, and a scale of 0 gives
    // an empty bar instead of a division by zero.
    const struct {
        reader::LevelCounts counts;
        uint64_t scale;
        size_t width;
        Cells cells;
    } cases[] = {
        {{0, 0, 0, 100}, 100, 50, {0, 0, 0, 50}},  {{10, 20, 30, 40}, 100, 10, {1, 2, 3, 4}},
        {{0, 0, 25, 25}, 100, 40, {0, 0, 10, 10}}, {{1, 0, 0, 999}, 1000, 20, {1, 0, 0, 19}},
        {{0, 1, 0, 0}, 1000, 20, {0, 1, 0, 0}},    {{0, 0, 0, 0}, 1000, 20, {0, 0, 0, 0}},
        {{5, 5, 5, 5}, 0, 20, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BarCells(c.counts, c.scale, c.width), c.cells)
            << c.counts[0] << " " << c.counts[1] << " " << c.counts[2] << " " << c.counts[3];
    }
}

TEST_F(LogcoreReading, StatsCountPerDayHourAndModule) {
    const auto lines = JsonLines(Ok(Join({{"stats", "-o", "jsonl"}, kRange, kGatewayModules})).out);
    // Each day becomes one string of its start, its total and the counts of the four classes, so a
    // wrong number shows with its day.
    std::vector<std::string> days;
    for (const auto& line : lines) {
        if (line.at("type") == "day") {
            days.push_back(line.at("start").get<std::string>() + " " + line.at("entries").dump() +
                           " c" + line.at("critical").dump() + " e" + line.at("error").dump() +
                           " w" + line.at("warning").dump() + " v" + line.at("verbose").dump());
        }
    }
    // On January 5 the message at level 60 counts as a warning: a number between two names belongs
    // to the lower class.
    EXPECT_EQ(days, (std::vector<std::string>{"2024-01-03T00:00:00+00:00 3 c1 e1 w1 v0",
                                              "2024-01-04T00:00:00+00:00 2 c0 e0 w1 v1",
                                              "2024-01-05T00:00:00+00:00 2 c0 e1 w1 v0"}));
    ASSERT_FALSE(lines.empty());
    // The modules come with the busiest first, so the first line of that type must have two
    // entries, the highest count among the four.
    const auto& busiest = *std::find_if(lines.begin(), lines.end(),
                                        [](const auto& l) { return l.at("type") == "module"; });
    EXPECT_EQ(busiest.at("entries"), 2);
    EXPECT_TRUE(busiest.contains("module_id"));

    const auto hours = JsonLines(
        Ok(Join({{"stats", "-o", "jsonl", "--by", "hour", "-u", "Sensors"}, kRange})).out);
    ASSERT_GE(hours.size(), 2u);
    // The board temperature message was written at 12:00 but is counted at 08:00, the time it
    // carries. Hours without entries have no line in this form.
    EXPECT_EQ(hours[0].at("start"), "2024-01-03T08:00:00+00:00");
    EXPECT_EQ(hours[1].at("start"), "2024-01-05T08:00:00+00:00");

    // The chart shows the empty day between, and the busiest modules.
    const ChildRun chart = Ok(Join({{"stats", "-u", "Sensors"}, kRange}));
    // Sensors has nothing on January 4. The chart keeps a row for it, so that the days stay evenly
    // spaced.
    EXPECT_THAT(chart.out, HasSubstr("2024-01-04 Thu  0\n"));
    EXPECT_THAT(chart.out, HasSubstr("Busiest modules:\n  Sensors (0x30000)"));
}

// The texts of -o raw lines, "--" kept.
std::vector<std::string> RawTexts(const std::string& out) {
    std::vector<std::string> texts;
    for (const std::string& line : SplitLines(out)) {
        // The separator of context groups has no TX= part and is kept as it is, so a test can
        // check where it stands.
        const size_t text = line.find(";TX=");
        texts.push_back(text == std::string::npos ? line : line.substr(text + 4));
    }
    return texts;
}

TEST_F(LogcoreReading, LabelsAreTheDevicesNamesAndFolderPicksThem) {
    // The logs folders of both devices have the same name, so the labels have to come from the
    // folder above.
    const std::string gw1 = scratch_ / "devices/gw1", gw2 = scratch_ / "devices/gw2";
    ASSERT_EQ(mkdir((scratch_ / "devices").c_str(), 0755), 0);
    for (const std::string& dir : {gw1, gw2}) ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteThroughPlugIn(gw1, {{kJan3 + 10 * kHour, 0x10000, 50, "from gw1"}});
    WriteThroughPlugIn(gw2, {{kJan3 + 11 * kHour, 0x10000, 50, "from gw2"}});
    // Shows each entry as "label: text" in output order. It calls RunLogcore and not Read, which
    // would add the fixture's own device to the folders.
    const auto folders = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> seen;
        const ChildRun run =
            RunLogcore(Join({{"search", "-o", "jsonl", "-u", "0x10000"}, kRange, arguments}));
        EXPECT_EQ(run.status, 0) << Describe(run);
        for (const auto& entry : JsonLines(run.out)) {
            seen.push_back(entry.at("folder").get<std::string>() + ": " +
                           entry.at("text").get<std::string>());
        }
        return seen;
    };
    using Seen = std::vector<std::string>;
    // The slash at the end of the second path must not lead to an empty or different label.
    EXPECT_EQ(folders({"-D", gw1 + "/logs", "-D", gw2 + "/logs/"}),
              (Seen{"gw1: from gw1", "gw2: from gw2"}));
    EXPECT_EQ(folders({"--dir", gw1, "-D", gw2 + "/logs", "--folder", "gw2"}),
              (Seen{"gw2: from gw2"}));
    // --folder picks and does not sort: gw2 is named first here, but the entries stay in time
    // order.
    EXPECT_EQ(
        folders({"-D", gw1 + "/logs", "-D", gw2 + "/logs", "--folder", "gw2", "--folder", "gw1"}),
        (Seen{"gw1: from gw1", "gw2: from gw2"}));
    // A label given by hand takes the place of the derived one, and --folder looks for it under
    // the new name.
    EXPECT_EQ(folders({"-D", gw1 + "/logs", "-D", gw2 + "/logs", "--label",
                       "north=" + gw2 + "/logs", "--folder", "north"}),
              (Seen{"north: from gw2"}));
    // The device's folder copied twice: both kept apart, in the order given.
    EXPECT_EQ(folders({"-D", gw1 + "/logs", "-D", gw1 + "/logs/"}),
              (Seen{"gw1: from gw1", "gw1~2: from gw1"}));

    const ChildRun table = RunLogcore(
        Join({{"search", "-D", gw1 + "/logs", "-D", gw2 + "/logs", "-u", "0x10000"}, kRange}));
    EXPECT_THAT(table.out, ::testing::ContainsRegex("FOLDER +LEVEL"));
    // No names are passed to this run, so the module appears by its id or as "invalid", and either
    // will do here.
    EXPECT_THAT(table.out, ::testing::ContainsRegex("gw2 +Warning +0x10000|gw2 +Warning +invalid"));
    const ChildRun stats = RunLogcore(Join({{"stats", "-o", "jsonl", "-D", gw1 + "/logs", "-D",
                                             gw2 + "/logs", "--folder", "gw1", "-u", "0x10000"},
                                            kRange}));
    EXPECT_EQ(stats.status, 0) << Describe(stats);
    EXPECT_THAT(stats.out, HasSubstr("\"entries\":1,"));
    const ChildRun unknown =
        RunLogcore({"search", "-D", gw1 + "/logs", "-D", gw2 + "/logs", "--folder", "gw3"});
    // A wrong label is an error in the command, with status 2, where a folder that cannot be read
    // gives 1. The message lists the labels there are.
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("--folder: 'gw3' is no folder's label (labels: gw1, gw2)"));

    // The names kept with a folder that --folder leaves out still count.
    testing::WriteFile(gw1 + "/modules.txt", "0x10000 NetMgr\n");
    // Both devices use the id 0x10000. The name is in gw1's file alone, gw1 is not searched, and
    // still the name finds gw2's entry.
    EXPECT_EQ(
        folders({"-D", gw1 + "/logs", "-D", gw2 + "/logs", "--folder", "gw2", "-u", "NetMgr"}),
        (Seen{"gw2: from gw2"}));

    // serve takes the same labels and the same choice.
    ChildSetup setup;
    // Port 0 lets the system pick a free one, so tests running at the same time do not collide.
    // The server tells which it got in its first line.
    setup.arguments = {"serve",    "-D",  gw1 + "/logs", "-D",         gw2 + "/logs",
                       "--folder", "gw2", "--listen",    "127.0.0.1:0"};
    LogcoreChild server(setup);
    const std::string announced = "listening on http://127.0.0.1:";
    // Waiting for the line feed makes sure the port number has arrived whole. The server is
    // listening by the time it prints this.
    ASSERT_TRUE(server.ReadUntil(
        [&](const std::string& out) { return out.find('\n') != std::string::npos; }, 20))
        << server.out();
    const size_t at = server.out().find(announced);
    ASSERT_NE(at, std::string::npos) << server.out();
    const int port = std::stoi(server.out().substr(at + announced.size()));
    httplib::Client client("127.0.0.1", port);
    const httplib::Result info = client.Get("/api/info");
    ASSERT_TRUE(info) << httplib::to_string(info.error());
    EXPECT_EQ(nlohmann::json::parse(info->body).at("folders"), nlohmann::json::array({"gw2"}));
    const httplib::Result entries =
        client.Get("/api/entries?since=0&until=2000000000&module=0x10000");
    ASSERT_TRUE(entries);
    EXPECT_THAT(entries->body, HasSubstr("from gw2"));
    // gw1's file names gw1's module only.
    const httplib::Result named =
        client.Get("/api/entries?since=0&until=2000000000&module=NetMgr");
    ASSERT_TRUE(named);
    // Unlike the search above, the server takes a name in a folder's file to hold for that folder
    // only. The request is still valid and is answered with 200, without gw2's entry.
    EXPECT_EQ(named->status, 200);
    EXPECT_THAT(named->body, Not(HasSubstr("from gw2")));
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Wait(20).status, 0);
}

// Four sources name the same ids with different words, so for each id it shows which one wins: the
// command line first, then the folder's modules.txt, the file given with --modules, and last the
// user's own under HOME.
TEST_F(LogcoreReading, NamesComeFromTheCommandLineTheFolderTheGivenFileAndTheUsersInThatOrder) {
    const std::string home = scratch_ / "home";
    // mkdir makes one level at a time, so each part of the path needs its own call.
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/.config").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/.config/logcore").c_str(), 0755), 0);
    testing::WriteFile(device + "/modules.txt", "# gw\n0x10000 NetLink\n0x20000 Firmware\n");
    testing::WriteFile(scratch_ / "given", "0x10000 Given\n0x20000 Given2\n0x30000 Sensors\n");
    testing::WriteFile(home + "/.config/logcore/modules",
                       "0x30000 Mine\n0x40000 WebUI\n0x50000 Spare\n");
    const std::vector<std::string> environment = {"HOME=" + home};
    const std::vector<std::string> names = {"--module-name", "0x20000=Flash", "--modules",
                                            scratch_ / "given"};
    const ChildRun listed = RunLogcore(Join({{"names", "-D", logs}, names}), environment);
    ASSERT_EQ(listed.status, 0) << Describe(listed);
    // 0x20000 is named three times: Flash from the command line is in force, while Firmware and
    // Given2 are listed below with their places. The ids from 0x60000 to 0x80000 have built-in
    // names, which no file here overrides.
    const std::vector<std::string> expected = {
        "ID          NAME      FROM",
        "0x10000     NetLink   " + device + "/modules.txt:2",
        "0x20000     Flash     --module-name",
        "0x30000     Sensors   " + scratch_ / "given:3",
        "0x40000     WebUI     " + home + "/.config/logcore/modules:2",
        "0x50000     Spare     " + home + "/.config/logcore/modules:3",
        "0x60000     StreamPI  the plug-in",
        "0x70000     logcore   logcore",
        "0x80000     LogPI     the plug-in",
        "",
        "Named too, not in force:",
        "0x20000     Firmware  " + device + "/modules.txt:3",
        "0x10000     Given     " + scratch_ / "given:1",
        "0x20000     Given2    " + scratch_ / "given:2",
        "0x30000     Mine      " + home + "/.config/logcore/modules:1",
    };
    EXPECT_EQ(SplitLines(listed.out), expected);

    // The entries carry them, -u takes them, and a --dir finds its modules.txt too.
    for (const char* where : {"-D", "--dir"}) {
        const ChildRun run =
            RunLogcore(Join({{"search", where, std::string(where) == "-D" ? logs : device, "-o",
                              "jsonl", "-u", "netlink", "-u", "Flash", "-u", "mine"},
                             kRange,
                             names}),
                       environment);
        ASSERT_EQ(run.status, 2) << where << Describe(run);
        // 0x30000 is called Sensors by the given file, so the user's name for it is not in force
        // and -u does not take it. The search stops with status 2 instead of ignoring the word.
        EXPECT_THAT(run.err, HasSubstr("--module: 'mine' is no module name in force (NetLink, "
                                       "Flash, Sensors, WebUI, Spare, StreamPI, logcore, LogPI)"));
        const ChildRun found =
            RunLogcore(Join({{"search", where, std::string(where) == "-D" ? logs : device, "-o",
                              "jsonl", "-u", "netlink", "-u", "Flash"},
                             kRange,
                             names}),
                       environment);
        ASSERT_EQ(found.status, 0) << where << Describe(found);
        std::vector<std::string> modules;
        for (const auto& entry : JsonLines(found.out)) modules.push_back(entry.at("module"));
        // Two messages of each module, in time order over the three days. -u found NetLink
        // although it was written in lower case, and the entries show the name as the file spells
        // it.
        EXPECT_EQ(modules, (std::vector<std::string>{"NetLink", "Flash", "NetLink", "Flash"}))
            << where;
    }

    // A bad line stops the command, naming the file and the line.
    testing::WriteFile(device + "/modules.txt", "0x10000 NetLink\n0x20000\n");
    const ChildRun bad = RunLogcore({"search", "-D", logs}, environment);
    // A names file that is wrong stops the search before any entry is shown, since names that are
    // missing would quietly change what -u selects.
    EXPECT_EQ(bad.status, 2) << Describe(bad);
    EXPECT_EQ(bad.err, "logcore: " + device +
                           "/modules.txt:2: '0x20000' has no name after its id (a names file "
                           "holds lines of ID NAME)\n");
}

TEST_F(LogcoreReading, NothingFoundSaysWhatWasSearchedAndWhatTheFoldersHold) {
    const std::string gw2 = scratch_ / "gw2";
    ASSERT_EQ(mkdir(gw2.c_str(), 0755), 0);
    WriteThroughPlugIn(gw2, {{kJan3 + 5 * kDay + 10 * kHour, 0x10000, 50, "later"}});
    // The message gives the range searched, what each folder holds, and a day to try: the newest
    // day for a search of today, and for the range from January 6 to 7 the day before it, with an
    // end so that the suggestion stays within that day.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string said;
    } cases[] = {
        {"today, by default",
         {"search", "-D", logs},
         "logcore: no entries today; device holds 2024-01-03 \xE2\x80\xA6 2024-01-05; try --since "
         "2024-01-05\n"},
        {"two folders",
         {"search", "-D", logs, "-D", gw2 + "/logs", "-o", "jsonl"},
         "logcore: no entries today; device holds 2024-01-03 \xE2\x80\xA6 2024-01-05, gw2 holds "
         "2024-01-08; try --since 2024-01-08\n"},
        {"a range between",
         {"search", "-D", logs, "-D", gw2 + "/logs", "--since", "2024-01-06", "--until",
          "2024-01-07 12:00"},
         "logcore: no entries from 2024-01-06 00:00:00 to 2024-01-07 12:00:00; device holds "
         "2024-01-03 \xE2\x80\xA6 2024-01-05, gw2 holds 2024-01-08; try --since 2024-01-05 --until "
         "'2024-01-05 23:59:59'\n"},
        {"filters that match nothing in range",
         {"search", "-D", logs, "--since", "2024-01-04", "-g", "nowhere"},
         "logcore: no entries match from 2024-01-04 00:00:00 to "},
        {"stats",
         {"stats", "-D", logs, "--since", "2024-01-06"},
         "logcore: no entries from 2024-01-06 00:00:00 to "},
    };
    for (const auto& c : cases) {
        const ChildRun run = RunLogcore(c.arguments);
        EXPECT_EQ(run.status, 0) << c.name << Describe(run);
        // Just the start is compared, because two of the ranges end at the present moment, which
        // differs with each run.
        EXPECT_THAT(run.err, ::testing::StartsWith(c.said)) << c.name;
        EXPECT_EQ(SplitLines(run.err).size(), 1u) << c.name << Describe(run);
    }
    // gw2 is the device's folder and its day files are one level below. The message names the path
    // that would have worked.
    EXPECT_THAT(RunLogcore({"search", "-D", gw2}).err,
                ::testing::EndsWith("gw2 holds no day files; " + gw2 + "/logs does: try -D " +
                                    gw2 + "/logs\n"));
}

// A device's folder given where its logs were meant: serve says what search
// says, at its start and in the answers' errors, and serves the rest.
TEST_F(LogcoreReading, ServeOfADevicesFolderPointsAtItsLogsAsSearchDoes) {
    // One string for three places: the server's start, its answers and the search. If one of them
    // changes its wording, the comparison fails.
    const std::string hint = "gw2 holds no day files; " + scratch_ / "gw2" + "/logs does: try -D " +
                             scratch_ / "gw2" + "/logs";
    const std::string gw2 = scratch_ / "gw2";
    ASSERT_EQ(mkdir(gw2.c_str(), 0755), 0);
    WriteThroughPlugIn(gw2, {{kJan3 + 5 * kDay + 10 * kHour, 0x10000, 50, "later"}});
    ChildSetup setup;
    // One good folder and one that points at the wrong level, so the server has something to serve
    // besides the error.
    setup.arguments = {"serve", "-D", logs, "-D", gw2, "--listen", "127.0.0.1:0"};
    LogcoreChild server(setup);
    const std::string announced = "listening on http://127.0.0.1:";
    ASSERT_TRUE(server.ReadUntil(
        [&](const std::string& out) { return out.find('\n') != std::string::npos; }, 20))
        << server.out();
    const size_t at = server.out().find(announced);
    ASSERT_NE(at, std::string::npos) << server.out();
    httplib::Client client("127.0.0.1", std::stoi(server.out().substr(at + announced.size())));
    for (const char* target : {"/api/info", "/api/entries?since=0&until=2000000000"}) {
        SCOPED_TRACE(target);
        const httplib::Result answer = client.Get(target);
        ASSERT_TRUE(answer);
        // The hint goes through dump() so that a character in the path that JSON has to escape is
        // written properly. The list holds one error, so the good folder causes none.
        EXPECT_EQ(nlohmann::json::parse(answer->body).at("errors"),
                  nlohmann::json::parse(R"([{"folder":"gw2","message":)" +
                                        nlohmann::json(hint).dump() + "}]"));
    }
    server.Signal(SIGTERM);
    const ChildRun run = server.Wait(20);
    EXPECT_EQ(run.status, 0);
    // The whole of standard error is compared: the hint comes once at the start, and the two
    // requests add nothing to it.
    EXPECT_EQ(run.err, "logcore: " + hint + "\n");
    EXPECT_THAT(RunLogcore({"search", "-D", gw2}).err, ::testing::EndsWith(hint + "\n"));
}

TEST_F(LogcoreReading, ContextAsGrepOverTheMergedStreamAcrossDaysAndFolders) {
    const std::string other = scratch_ / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    // Stamped 07:30 on January 5, between the checksum message of 07:00 and the fan message of
    // 08:00. The session's opening and closing lines get the same time and show up as context
    // around it.
    WriteThroughPlugIn(other, {{kJan3 + 2 * kDay + 7 * kHour + 30 * 60, 0x10000, 75, "again"}});
    using Texts = std::vector<std::string>;
    // Filters choose the matches, and the lines around them come from the whole stream, the
    // plug-in's own lines included. In the first case two lines after "update failed" reach into
    // January 4; a gap follows up to "checksum", hence the "--". Where the context of two matches
    // touches, there is none. -n counts matches and not lines.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        Texts texts;
    } cases[] = {
        {"after, into the next day",
         {"-g", "update|checksum", "-A", "2"},
         {"update failed: <timeout> & retry", "Opened log file 20240104.txt.", "dhcp lease renewed",
          "--", "checksum mismatch in sector 7", "Opened log file 20240105.txt.",
          "Starting Log Manager 8.2.2.108683."}},
        {"before, from the day before",
         {"-g", "dhcp", "-B", "2"},
         {"update failed: <timeout> & retry", "Opened log file 20240104.txt.",
          "dhcp lease renewed"}},
        {"around, from both folders",
         {"-g", "again", "-B", "3", "-A", "2"},
         {"checksum mismatch in sector 7", "Opened log file 20240105.txt.",
          "Starting Log Manager 8.2.2.108683.", "again", "Stopping Log Manager.",
          "fan at 4800 rpm"}},
        {"the filters pick the matches, not the context",
         {"-u", "Sensors", "-p", "crit", "-A", "1"},
         {"board temperature 86 \xC2\xB0"
          "C",
          "Opened log file 20240103.txt."}},
        {"with -n, the last matches",
         {"-g", "update|checksum", "-A", "1", "-n", "1"},
         {"checksum mismatch in sector 7", "Opened log file 20240105.txt."}},
        {"with -n and -r, the newest",
         {"-g", "update|dhcp|checksum", "-B", "1", "-n", "2", "-r"},
         {"checksum mismatch in sector 7", "Opened log file 20240105.txt.", "--",
          "dhcp lease renewed", "Opened log file 20240104.txt."}},
        {"a separator within a day",
         {"-g", "board|update", "-B", "1"},
         {"board temperature 86 \xC2\xB0"
          "C",
          "--", "link up on eth0", "update failed: <timeout> & retry"}},
        {"an excluded match is no match",
         {"-g", "update|checksum", "-G", "checksum", "-A", "1"},
         {"update failed: <timeout> & retry", "Opened log file 20240104.txt."}},
        {"-B is earlier in time, newest first too",
         {"-g", "dhcp", "-B", "1", "-r"},
         {"dhcp lease renewed", "Opened log file 20240104.txt."}},
    };
    for (const auto& c : cases) {
        // No -u is added here, as the expected lists contain lines of modules the gateway does not
        // use.
        const ChildRun run =
            Ok(Join({{"search", "-o", "raw", "-D", other + "/logs"}, kRange, c.arguments}));
        EXPECT_EQ(RawTexts(run.out), c.texts) << c.name;
    }
    // Without a separator where it would break the form.
    const auto json = Json({"-g", "update|checksum", "-A", "1"});
    // Each line has to parse as JSON, so the groups follow each other directly. This run has one
    // folder, so the line after "checksum" is the fan message and not one from the other session.
    EXPECT_EQ(TextsOf(json),
              (Texts{"update failed: <timeout> & retry", "Opened log file 20240104.txt.",
                     "checksum mismatch in sector 7", "fan at 4800 rpm"}));
}

TEST_F(LogcoreReading, LevelRangesAndTheNoteOnSyslogNumbers) {
    // A range includes both its ends and the numbers between, so warning..error takes in 60. An
    // open end has no limit on that side. Levels are applied before -n: with ..warning the last
    // two are from January 4, although newer messages exist at higher levels.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> texts;
    } cases[] = {
        {{"-p", "warning..error"},
         {"link up on eth0", "update failed: <timeout> & retry", "login failed for admin",
          "checksum mismatch in sector 7", "fan at 4800 rpm"}},
        {{"-p", "err..crit"},
         {"board temperature 86 \xC2\xB0"
          "C",
          "update failed: <timeout> & retry", "checksum mismatch in sector 7"}},
        {{"-p", "..Verbose"}, {"dhcp lease renewed"}},
        {{"-p", "debug", "-n", "2"}, {"checksum mismatch in sector 7", "fan at 4800 rpm"}},
        {{"-p", "..warning", "-n", "2"}, {"dhcp lease renewed", "login failed for admin"}},
        {{"-p", "55..70"}, {"fan at 4800 rpm"}},
        {{"-p", "60.."},
         {"board temperature 86 \xC2\xB0"
          "C",
          "update failed: <timeout> & retry", "checksum mismatch in sector 7", "fan at 4800 rpm"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextsOf(Json(Join({kGatewayModules, c.arguments}))), c.texts)
            << ::testing::PrintToString(c.arguments);
    }
    // 3 is taken as a level of the log manager, not as a syslog priority, and so lets all seven
    // messages pass. The result is as asked, and the note goes to standard error, where it does
    // not disturb the JSON lines.
    const ChildRun three =
        Ok(Join({{"search", "-o", "jsonl", "-p", "3"}, kRange, kGatewayModules}));
    EXPECT_EQ(JsonLines(three.out).size(), kGatewayInOrder.size());
    EXPECT_EQ(three.err,
              "logcore: note: --level 3 is the log manager's level 3, below Verbose (25), so it "
              "selects every named level; for syslog's priority 3 (err) write -p err\n");
    EXPECT_THAT(Ok(Join({{"search", "-p", "5", "-u", "NetMgr"}, kRange})).err,
                HasSubstr("priority 5 (notice) there is no level of the log manager"));
    // 30 cannot be a syslog priority, which end at 7, so there is nothing to point out.
    EXPECT_EQ(Ok(Join({{"search", "-p", "30"}, kRange})).err, "");
    const ChildRun help = RunLogcore({"search", "--help"});
    EXPECT_THAT(help.out, HasSubstr("  Error      75  (err)\n"));
}

TEST_F(LogcoreReading, UtcReadsTheGivenTimesAsUtcToo) {
    // The day files hold clock times; read in Berlin, 07:00 there is 06:00 UTC.
    testing::ScopedTimeZone berlin("Europe/Berlin");
    // Start and end are the same moment and both belong to the range, so exactly one second is
    // searched. 07:00 UTC is 08:00 in Berlin, so --utc finds the fan message where the same words
    // without it find the checksum one. A Z or an offset in the time itself decides without regard
    // to the zone.
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> texts;
    } cases[] = {
        {{"--since", "2024-01-05 07:00", "--until", "2024-01-05 07:00"},
         {"checksum mismatch in sector 7"}},
        {{"--utc", "--since", "2024-01-05 07:00", "--until", "2024-01-05 07:00"},
         {"fan at 4800 rpm"}},
        {{"--since", "2024-01-05T06:00:00Z", "--until", "2024-01-05T06:00:00Z"},
         {"checksum mismatch in sector 7"}},
        {{"--since", "2024-01-05T08:00+01:00", "--until", "2024-01-05T08:00+01:00"},
         {"fan at 4800 rpm"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextsOf(JsonLines(
                      Ok(Join({{"search", "-o", "jsonl"}, c.arguments, kGatewayModules})).out)),
                  c.texts)
            << ::testing::PrintToString(c.arguments);
    }
}

}  // namespace
}  // namespace logpi
