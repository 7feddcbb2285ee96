// The forwarder's cursor over every day file of a folder: its text, how it
// is taken up against the files it stands on, what --status makes of it, and,
// against a real rsyslogd, that retention, a rewritten day and a clock set
// back lose nothing without a gap message that names what is missing.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/forward/cursor.h"
#include "host/forward/watched_folder.h"
#include "host/reader/module_names.h"
#include "host/reader/read_only_env.h"
#include "tests/forward_fleet.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using namespace forward;
using testing::ChildRun;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

#if defined(LOGPI_EMULATED)
// Stretches this file's deadlines tenfold under LOGPI_EMULATED: Await's default of 30 seconds
// becomes 300. The fixed sleeps in the identity test don't use it, since they follow the folder's
// listing interval.
constexpr double kSlow = 10;
#else
constexpr double kSlow = 1;
#endif

// `count` day-file lines whose texts start with `word`, a second apart from `hour` on.
std::string Lines(size_t count, int hour, const std::string& word) {
    // Each line's clock is `hour` plus i seconds, so i = 61 with hour 9 gives 09:01:01. The hour
    // itself doesn't advance: from 3600 lines on, the clock would start again at minute 0. The
    // largest caller asks for 3500.
    std::string lines;
    for (size_t i = 0; i < count; ++i) {
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02zu:%02zu", hour, i / 60 % 60, i % 60);
        lines += std::string("TM=") + clock + ";LV=50;PI=10000;TX=" + word + " " +
                 std::to_string(i) + "\n";
    }
    return lines;
}

// Grows the file in place, so it keeps its inode, which the tests on cut and grown days depend on.
// It returns void because ASSERT needs that; a failed ASSERT leaves only this function, and the
// calling test goes on with the failure recorded.
void Append(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Returns a value, so it can use only EXPECT: a failed stat is reported and the zeroed struct
// gives inode 0.
uint64_t InodeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_ino;
}

// The record of `name` in `logs` sent up to `offset`, as the forwarder keeps it.
SentFile SentUpTo(const std::string& logs, const std::string& name, uint64_t offset) {
    // Call this before changing the file: size, inode and hash are taken from what is on disk now,
    // and `offset` must not lie past its end.
    const std::string bytes = testing::ReadFile(logs + "/" + name);
    const size_t end = static_cast<size_t>(offset);
    // The hash covers at most the last kCheckedBytes before the offset. When less than that was
    // sent it begins at 0, as the unsigned subtraction would otherwise wrap round.
    const size_t from = end > kCheckedBytes ? end - kCheckedBytes : 0;
    return SentFile{name, InodeOf(logs + "/" + name), bytes.size(), offset,
                    HashBytes(kEmptyHash, bytes.data() + from, end - from), 0, {}};
}

// Checks three things about the state text: what StateText writes reads back equal, an older
// version's text is still understood, and each damaged text yields no state at all rather than a
// partial one.
TEST(ForwardCursorText, EveryVersionReadsBackAndDamageIsToldApart) {
    ForwardState three;
    // The two files differ in every optional part: the first has a hash, a raised version and no
    // tally; the second has no hash, version 0, a tally and a name with a space in it.
    three.files = {{"20261025.txt", 12, 400, 150, 0x0123456789abcdefu, 4, {}},
                   {"20261026 copy.txt", 13, 90, 90, std::nullopt, 0, Tally{4, 17, 0xfeed}}};
    three.acknowledgedAt = 1793055600;
    three.reconnects = 3;
    three.gaps = 1;
    ForwardState one;
    // A state with `single` set is the older form that follows one file only; it is written as the
    // plain cursor text, as the check against CursorText shows.
    one.single = Cursor{"20261026.txt", 1234567, 9000, 8123};
    for (const ForwardState& state : {three, one}) {
        EXPECT_EQ(ParseState(StateText(state)), state) << StateText(state);
    }
    // The literal text is pinned as well, because the round trip above would still pass if writer
    // and reader changed together, and state files already on devices would then no longer be
    // read.
    EXPECT_THAT(StateText(three), HasSubstr("logcore forward cursor 3\n"));
    // The order is inode, size, offset, hash, version, name. The hash keeps its leading zero to
    // fill 16 lowercase digits, and the name comes last, so the spaces in it need no quoting.
    EXPECT_THAT(StateText(three), HasSubstr("file=12 400 150 0123456789abcdef 4 20261025.txt\n"));
    EXPECT_EQ(StateText(one), CursorText(*one.single));
    // Version 2, as forwarders before the files' versions left it: each file of version 0.
    ForwardState two = three;
    // Version 2 lines have no place for a file's version or tally, so the expected state has 0 and
    // none there, while the missing hash is still written as "-".
    two.files[0].version = 0;
    two.files[1].tally.reset();
    EXPECT_EQ(ParseState("logcore forward cursor 2\nacknowledged=1793055600\nreconnects=3\n"
                         "gaps=1\nfile=12 400 150 0123456789abcdef 20261025.txt\n"
                         "file=13 90 90 - 20261026 copy.txt\n"),
              two);
    // Both heads bring all three counters, so a row that appends to one is refused for what it
    // adds and not for a counter it lacks.
    const std::string head = "logcore forward cursor 2\nacknowledged=0\nreconnects=0\ngaps=0\n";
    const std::string head3 = "logcore forward cursor 3\nacknowledged=0\nreconnects=0\ngaps=0\n";
    const struct {
        const char* name;
        std::string text;
    } damaged[] = {
        {"AnUnknownVersion", "logcore forward cursor 4\nacknowledged=0\nreconnects=0\ngaps=0\n"},
        {"AVersion3FileWithoutItsVersion", head3 + "file=1 10 5 - 20261026.txt\n"},
        {"AVersionThatIsNoNumber", head3 + "file=1 10 5 - x 20261026.txt\n"},
        {"ACounterMissing", "logcore forward cursor 2\nacknowledged=0\nreconnects=0\n"},
        {"ACounterTwice", head + "gaps=1\n"},
        {"AnOffsetPastTheSize", head + "file=1 10 11 - 20261026.txt\n"},
        {"AHashOfOtherDigits", head + "file=1 10 5 0123456789ABCDEF 20261026.txt\n"},
        {"AShortHash", head + "file=1 10 5 abc 20261026.txt\n"},
        {"ANameWithASlash", head + "file=1 10 5 - ../20261026.txt\n"},
        {"NoName", head + "file=1 10 5 -\n"},
        {"AFileTwice", head + "file=1 10 5 - 20261026.txt\nfile=2 10 5 - 20261026.txt\n"},
        {"ALastLineCut", head + "file=1 10 5 - 20261026.txt"},
        {"AnUnknownKey", head + "next=20261027.txt\n"},
        {"ATallyTwice", head + "tally=1 0 0123456789abcdef 20261026.txt\n"
                               "tally=2 0 0123456789abcdef 20261026.txt\n"},
        {"ATallyWithoutItsHash", head + "tally=1 0 - 20261026.txt\n"},
        {"AVersion1WithoutItsOffset",
         "logcore forward cursor 1\nfile=20261026.txt\ninode=1\nsize=2\n"},
    };
    // EXPECT with the row's name lets the loop go on, so one run lists every damaged text that was
    // wrongly accepted.
    for (const auto& row : damaged) EXPECT_FALSE(ParseState(row.text)) << row.name;
}

// A folder of three days, a record of it taken up, and what one read hands out.
struct TakeUpRow {
    // Also becomes the test's name through INSTANTIATE_TEST_SUITE_P, so it must be unique in the
    // table and hold only letters and digits.
    const char* name;
    // Changes the folder and returns the record the forwarder stopped with.
    std::function<ForwardState(const std::string& logs)> stoppedWith;
    std::vector<std::string> read;  // "entry TEXT", "replaced NAME", "gap NAME FROM TO", ...
};

// googletest finds this by argument lookup and prints the row's name in its messages; without it,
// a row would be shown as raw bytes.
void PrintTo(const TakeUpRow& row, std::ostream* out) { *out << row.name; }

// This line is 34 bytes long, and the table's offsets are built on that: 34 stands after the first
// entry of a day, 68 after both.
const std::string kFirstLine = "TM=09:00:00;LV=50;PI=10000;TX=a 0\n";

// Each `stoppedWith` runs on a folder of three days with two entries each: "a" on the 24th, "b" on
// the 25th and "c" on the 26th. It takes its record first and then changes the folder, as if the
// change came while the forwarder was stopped.
TakeUpRow kTakeUpRows[] = {
    {"AOneFileCursorCountsTheDaysBeforeItAsSent",
     [](const std::string& logs) {
         ForwardState state;
         // Offset 34 of 68 leaves "b 1" to send on the 25th. The 24th isn't in the record, yet its
         // entries must not appear, while the later 26th is read in full.
         state.single = Cursor{"20261025.txt", InodeOf(logs + "/20261025.txt"), 68, 34};
         return state;
     },
     {"entry b 1", "entry c 0", "entry c 1"}},
    {"EachDayGoesOnWhereItWasSentAnOlderOneToo",
     [](const std::string& logs) {
         ForwardState state;
         // The 24th stands at 34 of 68 although later days were sent whole, so "a 1" must still
         // come: a newer day's progress says nothing about an older one.
         state.files = {SentUpTo(logs, "20261024.txt", 34), SentUpTo(logs, "20261025.txt", 68),
                        SentUpTo(logs, "20261026.txt", 68)};
         // Appended after the record was taken, so the recorded size stays 68 and "d 0" begins
         // just at the recorded offset.
         Append(logs + "/20261026.txt", Lines(1, 11, "d"));
         return state;
     },
     {"entry a 1", "entry d 0"}},
    {"ADayCutAndWrittenAgainPastItsOffsetIsReadFromItsStart",
     [](const std::string& logs) {
         ForwardState state;
         // The 26th is recorded as sent up to 34 of 68 bytes; these are the two numbers the
         // "truncated" item must carry, the second being the old size and not the new one.
         state.files = {SentUpTo(logs, "20261024.txt", 68), SentUpTo(logs, "20261025.txt", 68),
                        SentUpTo(logs, "20261026.txt", 34)};
         // truncate keeps the inode, and the three new lines make 102 bytes, more than the old 68.
         // Neither inode nor size gives the cut away; only the hash of the bytes before the offset
         // differs.
         EXPECT_EQ(truncate((logs + "/20261026.txt").c_str(), 0), 0);
         Append(logs + "/20261026.txt", Lines(3, 12, "e"));
         return state;
     },
     {"truncated 20261026.txt 34 68", "entry e 0", "entry e 1", "entry e 2"}},
    {"ACopyBesideADayIsNoDayOfItsOwn",
     [](const std::string& logs) {
         ForwardState state;
         state.files = {SentUpTo(logs, "20261024.txt", 68), SentUpTo(logs, "20261025.txt", 68),
                        SentUpTo(logs, "20261026.txt", 68)};
         // Neither name is a day file: one has a suffix after .txt, the other has the form of a
         // date but month 13. Nothing may be read from them.
         testing::WriteFile(logs + "/20261026.txt.orig", Lines(1, 13, "copy"));
         testing::WriteFile(logs + "/20261399.txt", Lines(1, 13, "nodate"));
         return state;
     },
     {}},
    {"AReplacedDayIsReadFromItsStart",
     [](const std::string& logs) {
         ForwardState state;
         state.files = {SentUpTo(logs, "20261024.txt", 68), SentUpTo(logs, "20261025.txt", 68),
                        SentUpTo(logs, "20261026.txt", 68)};
         // Only the inode differs here: size, offset and hash still match the file. That alone
         // must make it another file, whose two entries are sent although the record had it at its
         // end.
         state.files[1].inode += 1000;
         return state;
     },
     {"replaced 20261025.txt 0 0", "entry b 0", "entry b 1"}},
    {"ADayGoneWithBytesNotSentIsAGap",
     [](const std::string& logs) {
         ForwardState state;
         // The 23rd exists only in the record, with 40 of 100 bytes sent, so the gap runs from 40
         // to 100. Its inode and hash are made up, as there is no file to compare them with.
         state.files = {{"20261023.txt", 5, 100, 40, 1, 0, {}}, SentUpTo(logs, "20261024.txt", 68),
                        SentUpTo(logs, "20261025.txt", 68), SentUpTo(logs, "20261026.txt", 68)};
         return state;
     },
     {"gap 20261023.txt 40 100"}},
    {"ADayGoneAfterItWasSentWholeIsNoGap",
     [](const std::string& logs) {
         ForwardState state;
         // The same missing day, but with offset equal to size: no bytes are lost, so no item may
         // appear.
         state.files = {{"20261023.txt", 5, 100, 100, 1, 0, {}}, SentUpTo(logs, "20261024.txt", 68),
                        SentUpTo(logs, "20261025.txt", 68), SentUpTo(logs, "20261026.txt", 68)};
         return state;
     },
     {}},
};

class ForwardTakeUp : public ::testing::TestWithParam<TakeUpRow> {};

// The order matters: the days are written, the row takes its record and changes the folder, and
// only then does a new WatchedFolder start from that record, as a restarted forwarder would.
TEST_P(ForwardTakeUp, TheRecordIsCheckedAgainstWhatItStandsOn) {
    testing::ScratchDirectory scratch;
    const std::string logs = scratch / "logs";
    mkdir(logs.c_str(), 0755);
    testing::WriteFile(logs + "/20261024.txt", Lines(2, 9, "a"));
    testing::WriteFile(logs + "/20261025.txt", Lines(2, 9, "b"));
    testing::WriteFile(logs + "/20261026.txt", Lines(2, 9, "c"));
    // Guards the table's 34 and 68: if Lines ever changed its format, this would fail first,
    // instead of many rows failing with puzzling offsets.
    ASSERT_EQ(Lines(1, 9, "a"), kFirstLine);
    const ForwardState state = GetParam().stoppedWith(logs);
    reader::ReadOnlyEnv env;
    const ModuleDirectory modules = reader::DirectoryNaming({});
    WatchedFolder folder(env, logs + "/", modules, SearchFilter{0, INT32_MAX, 0}, nullptr);
    std::string error;
    ASSERT_TRUE(folder.Start(state, &error)) << error;
    std::vector<FolderItem> items;
    // One Read has to hand out everything, since the results are compared whole; no row leaves
    // more than a handful of short lines.
    folder.Read(100, 1 << 20, &items);
    std::vector<std::string> read;
    for (const FolderItem& item : items) {
        const std::string span = " " + std::to_string(item.from) + " " + std::to_string(item.to);
        switch (item.kind) {
            case FolderItem::Kind::kEntry: read.push_back("entry " + item.entry.text); break;
            case FolderItem::Kind::kReplaced: read.push_back("replaced " + item.after.dayFile + span); break;
            case FolderItem::Kind::kTruncated: read.push_back("truncated " + item.after.dayFile + span); break;
            case FolderItem::Kind::kGap: read.push_back("gap " + item.after.dayFile + span); break;
            case FolderItem::Kind::kLongLine: read.push_back("long " + item.after.dayFile + span); break;
        }
    }
    EXPECT_EQ(read, GetParam().read);
    // Read whole: each day file stands at its end, a gone one is left out.
    for (const SentFile& file : folder.Files()) {
        EXPECT_EQ(file.offset, testing::ReadFile(logs + "/" + file.dayFile).size()) << file.dayFile;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardTakeUp, ::testing::ValuesIn(kTakeUpRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The identity each entry of `logs` is sent with, as "TEXT INODE.VERSION",
// after taking up `state` and reading once.
std::vector<std::string> IdentitiesRead(const std::string& logs, const ForwardState& state,
                                        std::vector<SentFile>* files) {
    // Each call builds its own WatchedFolder, so it stands for one run of the forwarder: whatever
    // carries over from one call to the next does so only through `state` and the files on disk.
    reader::ReadOnlyEnv env;
    const ModuleDirectory modules = reader::DirectoryNaming({});
    WatchedFolder folder(env, logs + "/", modules, SearchFilter{0, INT32_MAX, 0}, nullptr);
    std::string error;
    EXPECT_TRUE(folder.Start(state, &error)) << error;
    std::vector<FolderItem> items;
    folder.Read(100, 1 << 20, &items);
    std::vector<std::string> read;
    for (const FolderItem& item : items) {
        if (item.kind != FolderItem::Kind::kEntry) continue;
        read.push_back(item.entry.text + " " + std::to_string(item.after.inode) + "." +
                       std::to_string(item.after.version));
    }
    *files = folder.Files();
    // The inode and version come from each item's `after` record, so the list shows what every
    // single entry was sent with, and `files` what the run would save at its end.
    return read;
}

// Follows one inode through three runs. The version goes from 0 to 1 when the day is cut and
// regrown, and stays 1 when the day merely grows, even after the record has been through its text
// form.
TEST(ForwardFileIdentity, ACutAndRegrownDayIsANewVersionThatARestartKeeps) {
    testing::ScratchDirectory scratch;
    const std::string logs = scratch / "logs";
    mkdir(logs.c_str(), 0755);
    const std::string day = logs + "/20261026.txt";
    testing::WriteFile(day, Lines(2, 9, "a"));
    const std::string inode = std::to_string(InodeOf(day));
    std::vector<SentFile> files;
    EXPECT_EQ(IdentitiesRead(logs, ForwardState{}, &files),
              (std::vector<std::string>{"a 0 " + inode + ".0", "a 1 " + inode + ".0"}));
    // The same inode, cut and grown past where it stood: the same offsets
    // hold other entries.
    ASSERT_EQ(truncate(day.c_str(), 0), 0);
    // Three lines make 102 bytes, past the recorded offset of 68, so the file doesn't look shorter
    // than its record.
    Append(day, Lines(3, 10, "b"));
    ForwardState stopped;
    stopped.files = files;
    EXPECT_EQ(IdentitiesRead(logs, stopped, &files),
              (std::vector<std::string>{"b 0 " + inode + ".1", "b 1 " + inode + ".1",
                                        "b 2 " + inode + ".1"}));
    // Saved and taken up again, the version stays: more lines go on with it.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].version, 1u);
    stopped.files = files;
    // Goes through the text and not just the struct, since a version lost in writing or parsing
    // would give "c 0" the identity of version 0 again.
    const std::optional<ForwardState> reread = ParseState(StateText(stopped));
    ASSERT_TRUE(reread);
    Append(day, Lines(1, 11, "c"));
    EXPECT_EQ(IdentitiesRead(logs, *reread, &files),
              (std::vector<std::string>{"c 0 " + inode + ".1"}));
}

// Uses one WatchedFolder throughout, because here the version must outlive the file's record
// within a single run.
TEST(ForwardFileIdentity, ADayRemovedAndMadeAgainIsANewVersionWhateverItsInode) {
    testing::ScratchDirectory scratch;
    const std::string logs = scratch / "logs";
    mkdir(logs.c_str(), 0755);
    const std::string day = logs + "/20261026.txt";
    testing::WriteFile(day, Lines(1, 9, "a"));
    reader::ReadOnlyEnv env;
    const ModuleDirectory modules = reader::DirectoryNaming({});
    WatchedFolder folder(env, logs + "/", modules, SearchFilter{0, INT32_MAX, 0}, nullptr);
    std::string error;
    ASSERT_TRUE(folder.Start(ForwardState{}, &error)) << error;
    std::vector<FolderItem> items;
    folder.Read(100, 1 << 20, &items);
    ASSERT_EQ(unlink(day.c_str()), 0);
    // The folder is listed again each second: the removal is seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // This Read in between is needed: it takes note of the removal. Were the day made again before
    // it, the folder would see a changed file and not one that went and came back.
    folder.Read(100, 1 << 20, &items);
    ASSERT_FALSE(folder.Knows("20261026.txt"));
    // Made again, maybe on the inode it had: its entries are others.
    testing::WriteFile(day, Lines(1, 10, "b"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Drops "a 0" from the first Read, so that the single item expected below can only come from
    // the new file.
    items.clear();
    folder.Read(100, 1 << 20, &items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].entry.text, "b 0");
    // Version 1 is required even though the folder no longer knew the name a moment ago: the file
    // system may hand the old inode out again, and then only the version tells the two files
    // apart.
    EXPECT_EQ(items[0].after.version, 1u);
}

TEST(ForwardStatusCommand, TellsEachDayFileSentAndNotYetSentWithoutChangingAnything) {
    testing::ScratchDirectory scratch;
    const std::string logs = scratch / "logs";
    mkdir(logs.c_str(), 0755);
    testing::WriteFile(logs + "/20261024.txt", Lines(2, 9, "a"));
    testing::WriteFile(logs + "/20261025.txt", Lines(2, 9, "b"));
    testing::WriteFile(logs + "/20261026.txt", Lines(2, 9, "c"));
    ForwardState state;
    // Together with the folder this gives each status once: the 23rd is recorded but gone, the
    // 24th sent whole, the 25th sent by half, and the 26th on disk but not recorded.
    state.files = {{"20261023.txt", 5, 100, 40, 1, 0, {}}, SentUpTo(logs, "20261024.txt", 68),
                   SentUpTo(logs, "20261025.txt", 34)};
    state.acknowledgedAt = 1793055600;
    state.reconnects = 2;
    state.gaps = 1;
    const std::string path = scratch / "cursor";
    testing::WriteFile(path, StateText(state));
    const ChildRun json =
        testing::RunLogcore({"forward", "--status", "--state", path, "-D", logs, "-o", "json"},
                            {"TZ=UTC0"});
    ASSERT_EQ(json.status, 0) << json.err;
    const nlohmann::json status = nlohmann::json::parse(json.out);
    EXPECT_EQ(status["version"], 3);
    EXPECT_EQ(status["acknowledged"], "2026-10-26T23:00:00+00:00");
    EXPECT_EQ(status["reconnects"], 2);
    EXPECT_EQ(status["gaps"], 1);
    // 60 bytes of the removed 23rd (100 less 40), 34 left of the 25th and all 68 of the 26th: the
    // lost bytes of a removed day count as unsent too.
    EXPECT_EQ(status["unsent_bytes"], 60 + 34 + 68);
    std::vector<std::string> files;
    for (const auto& file : status["files"]) {
        files.push_back(file["file"].get<std::string>() + " " + file["status"].get<std::string>() +
                        " " + std::to_string(file["sent_bytes"].get<uint64_t>()) + " " +
                        std::to_string(file["unsent_bytes"].get<uint64_t>()));
    }
    EXPECT_THAT(files, ElementsAre("20261023.txt removed 40 60", "20261024.txt sent 68 0",
                                   "20261025.txt sending 34 34", "20261026.txt new 0 68"));
    const ChildRun text =
        testing::RunLogcore({"forward", "--status", "--state", path, "-D", logs}, {"TZ=UTC0"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("last acknowledgement 2026-10-26T23:00:00+00:00"));
    EXPECT_THAT(text.out, HasSubstr("reconnects 2, gaps 1"));
    EXPECT_THAT(text.out, ::testing::ContainsRegex("20261025.txt +sending +34 +34\n"));
    EXPECT_EQ(testing::ReadFile(path), StateText(state));
    // The listing shows that --status left nothing beside the state file either, such as a lock or
    // a temporary copy.
    EXPECT_EQ(testing::ListNames(scratch.path()), (std::vector<std::string>{"cursor", "logs"}));

    // Cut after its first counter. The command must fail with status 1 and print nothing on
    // standard output, so a script can't take a damaged state for an empty one.
    testing::WriteFile(path, "logcore forward cursor 2\nacknowledged=0\n");
    const ChildRun damaged =
        testing::RunLogcore({"forward", "--status", "--state", path, "-D", logs});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_THAT(damaged.err, HasSubstr("the state file " + path + " is damaged"));
    EXPECT_EQ(damaged.out, "");
}

// A device's folder of hand-written day files, a real rsyslogd and logcore
// forward between them, in a scratch folder, all in UTC.
class CursorFleet {
  public:
    CursorFleet() : zone_("UTC0"), collector(scratch_ / "collector") {
        mkdir(logs().c_str(), 0755);
    }
    // A failed ASSERT leaves a test with the forwarder still running. Stop also waits for it, so
    // it has ended before the scratch folder it works in is removed.
    ~CursorFleet() {
        if (forwarder_) Stop(SIGKILL);
    }

    std::string logs() const { return scratch_ / "logs"; }
    std::string day(const std::string& date) const { return logs() + "/" + date + ".txt"; }
    std::string path(const std::string& relative) const { return scratch_ / relative; }
    std::string central() const { return collector.fleet() + "/dev-1/logs"; }
    // Empty while the collector has written no gap, so a test can poll it before the file exists.
    std::string gaps() const {
        const std::string path = collector.fleet() + "/dev-1/gaps.log";
        return testing::FileExists(path) ? testing::ReadFile(path) : "";
    }

    // The state file stays in the scratch folder between runs, so a Start after a Stop goes on
    // from the saved record. Call Stop first if a forwarder is running.
    void Start() {
        testing::ChildSetup setup;
        setup.arguments = {"forward", "-D",       logs(),  "--to",     collector.url(), "--state",
                           scratch_ / "cursor", "--device", "dev-1", "--window", "64"};
        setup.environment = {"TZ=UTC0"};
        forwarder_ = std::make_unique<testing::LogcoreChild>(setup);
    }
    // Needs a running forwarder. Its error output is added to `said_`, so that Why can show what
    // every run said and not only the last one.
    ChildRun Stop(int signal = SIGTERM) {
        forwarder_->Signal(signal);
        ChildRun run = forwarder_->Wait(30 * kSlow);
        forwarder_.reset();
        said_ += run.err;
        return run;
    }
    // Waits, bounded, until `done` holds.
    bool Await(const std::function<bool()>& done, double seconds = 30) const {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * kSlow * 1000));
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool AwaitEntries(size_t count) const {
        return Await([&] { return testing::EntriesInLedger(collector) >= count; });
    }
    // Waits until the state file records `count` day files sent whole: the
    // forwarder has taken in every acknowledgement.
    bool AwaitSentWhole(size_t count) const {
        // Reads the inode, size and offset that open a file line: "file=13 90 90 ..." counts as
        // whole, "file=12 400 150 ..." does not. A state file not yet there counts as no files, so
        // this can be called right after Start.
        return Await([&] {
            const std::string path = scratch_ / "cursor";
            size_t whole = 0;
            for (const std::string& line :
                 testing::SplitLines(testing::FileExists(path) ? testing::ReadFile(path) : "")) {
                unsigned long long inode = 0, size = 0, offset = 0;
                if (std::sscanf(line.c_str(), "file=%llu %llu %llu", &inode, &size, &offset) == 3 &&
                    size == offset) {
                    ++whole;
                }
            }
            return whole >= count;
        });
    }
    // Ends the forwarder to get at its output, so it belongs only in a failure message: googletest
    // evaluates what is streamed into an ASSERT only when that ASSERT fails.
    std::string Why() {
        if (forwarder_) Stop(SIGKILL);
        return "forwarder:\n" + said_ + "collector received " +
               std::to_string(testing::LinesInLedger(collector)) + " messages";
    }

  private:
    // The order of the members matters, hence the alternating sections: the collector is built
    // from a path in the scratch folder, and since members are destroyed in reverse, that folder
    // goes after the processes using it.
    testing::ScratchDirectory scratch_;
    testing::ScopedTimeZone zone_;

  public:
    testing::Collector collector;

  private:
    std::unique_ptr<testing::LogcoreChild> forwarder_;
    std::string said_;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function, the
// test itself would go on.
#define SKIP_WITHOUT_COLLECTOR()                                                 \
    do {                                                                         \
        const std::string missing = testing::CollectorMissing();                 \
        if (!missing.empty()) GTEST_SKIP() << missing << ": no collector to run"; \
    } while (0)

TEST(ForwardCursorFleet, DaysRemovedWhileStoppedAreAGapNamingTheirBytes) {
    SKIP_WITHOUT_COLLECTOR();
    CursorFleet fleet;
    for (const char* date : {"20261024", "20261025", "20261026"}) {
        testing::WriteFile(fleet.day(date), Lines(20, 9, date));
    }
    ASSERT_TRUE(fleet.collector.Start());
    fleet.Start();
    ASSERT_TRUE(fleet.AwaitEntries(60)) << fleet.Why();
    // Entries in the ledger aren't enough: the acknowledgements must also be in the state file
    // before the collector goes away, or these three days could still have bytes open when it
    // stops.
    ASSERT_TRUE(fleet.AwaitSentWhole(3)) << fleet.Why();
    // The collector away, a day is written whole, seen, and removed by
    // retention while the forwarder is stopped.
    fleet.collector.Stop();
    // Written under another name and then renamed into the folder, so the forwarder meets the day
    // at its full size and the gap can be checked to the byte.
    testing::WriteFile(fleet.path("next"), Lines(3500, 10, "the 27th"));
    ASSERT_EQ(rename(fleet.path("next").c_str(), fleet.day("20261027").c_str()), 0);
    const std::string removed = std::to_string(testing::ReadFile(fleet.day("20261027")).size());
    // Leaves time for the forwarder to list the folder and record the 27th. A day removed before
    // it was ever seen would leave nothing to report a gap from.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(1500 * kSlow)));
    EXPECT_EQ(fleet.Stop().status, 0);
    ASSERT_EQ(unlink(fleet.day("20261027").c_str()), 0);
    testing::WriteFile(fleet.day("20261028"), Lines(10, 9, "the 28th"));
    ASSERT_TRUE(fleet.collector.Start());
    fleet.Start();
    ASSERT_TRUE(fleet.AwaitEntries(70)) << fleet.Why();
    ASSERT_TRUE(fleet.Await([&] { return !fleet.gaps().empty(); })) << fleet.Why();
    const ChildRun run = fleet.Stop();
    EXPECT_THAT(run.err, HasSubstr("gap: " + fleet.logs() +
                                   "/20261027.txt was removed before it was forwarded; bytes 0 "
                                   "to " + removed + " are lost"));
    EXPECT_THAT(fleet.gaps(), HasSubstr("day file 20261027.txt was removed before it was "
                                        "forwarded: bytes 0 to " + removed + " lost"));
    // One line for the whole day: its loss must not be reported in pieces or repeated.
    EXPECT_EQ(testing::SplitLines(fleet.gaps()).size(), 1u);
    fleet.collector.Stop();
    // The 27th is missing on both sides by now, so the copies must agree exactly on the four days
    // that remain.
    EXPECT_EQ(testing::DayFileLines(fleet.central()), testing::DayFileLines(fleet.logs()));
}

TEST(ForwardCursorFleet, ADayCutAndWrittenAgainWhileStoppedIsSentFromItsStart) {
    SKIP_WITHOUT_COLLECTOR();
    CursorFleet fleet;
    testing::WriteFile(fleet.day("20261026"), Lines(200, 9, "before"));
    ASSERT_TRUE(fleet.collector.Start());
    fleet.Start();
    ASSERT_TRUE(fleet.AwaitEntries(200)) << fleet.Why();
    EXPECT_EQ(fleet.Stop().status, 0);
    const std::string old = testing::ReadFile(fleet.day("20261026"));
    // The same inode, cut and written again past where the cursor stood.
    const std::string again = Lines(400, 14, "written again after the cut, a longer line");
    // Without this the cut could be told from the size alone, and the test would no longer show
    // that the content is checked.
    ASSERT_GT(again.size(), old.size());
    ASSERT_EQ(truncate(fleet.day("20261026").c_str(), 0), 0);
    Append(fleet.day("20261026"), again);
    fleet.Start();
    // 200 lines from before the cut and 400 after it.
    const bool all = fleet.Await([&] { return testing::LinesInLedger(fleet.collector) >= 600; });
    ASSERT_TRUE(all) << fleet.Why();
    const ChildRun run = fleet.Stop();
    EXPECT_THAT(run.err, HasSubstr("20261026.txt was truncated or rewritten since it was last "
                                   "forwarded; forwarding it from its start"));
    // All 200 old entries had arrived before the cut, so a rewritten day is announced but nothing
    // is lost.
    EXPECT_THAT(run.err, Not(HasSubstr("gap")));
    fleet.collector.Stop();
    // The centre adds to its file for the day, so it holds the old content followed by the new,
    // although the device has only the new.
    EXPECT_EQ(testing::ReadFile(fleet.central() + "/20261026.txt"), old + again);
}

TEST(ForwardCursorFleet, AnOlderDayThatGrowsIsSentRunningAndAfterARestart) {
    SKIP_WITHOUT_COLLECTOR();
    CursorFleet fleet;
    for (const char* date : {"20261024", "20261025", "20261026"}) {
        testing::WriteFile(fleet.day(date), Lines(20, 9, date));
    }
    ASSERT_TRUE(fleet.collector.Start());
    fleet.Start();
    ASSERT_TRUE(fleet.AwaitEntries(60)) << fleet.Why();
    // The clock set back: the 24th grows while the 26th is today.
    Append(fleet.day("20261024"), Lines(30, 15, "clock set back"));
    // 60 entries and the 30 just appended; the restart below brings 20 more for the 24th and 10
    // for the 26th, 120 in all.
    ASSERT_TRUE(fleet.AwaitEntries(90)) << fleet.Why();
    EXPECT_EQ(fleet.Stop().status, 0);
    Append(fleet.day("20261024"), Lines(20, 16, "while stopped"));
    Append(fleet.day("20261026"), Lines(10, 16, "today, while stopped"));
    fleet.Start();
    ASSERT_TRUE(fleet.AwaitEntries(120)) << fleet.Why();
    EXPECT_EQ(fleet.Stop().status, 0);
    fleet.collector.Stop();
    // Each once, each in its day.
    EXPECT_EQ(testing::LinesInLedger(fleet.collector), 120u);
    EXPECT_EQ(testing::DayFileLines(fleet.central()), testing::DayFileLines(fleet.logs()));
}

}  // namespace
}  // namespace logpi
