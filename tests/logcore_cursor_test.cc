// logcore search's cursors and its JSON forms: an entry named by its cursor
// is found again by any reading of its folder, and a cron job that keeps the
// cursor in a file reads each entry once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/reader/entry_id.h"
#include "tests/logcore_process.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using Json = nlohmann::ordered_json;
using testing::ChildRun;
using testing::RunLogcore;
using testing::SplitLines;

// Goes into the assertion messages, so that a failed run shows the child's exit status and both of
// its streams at once.
std::string Describe(const ChildRun& run) {
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err;
}

// The line holds a clock but no date; the tests give the date by the day file they write it to.
std::string Line(const std::string& clock, const std::string& text) {
    return "TM=" + clock + ";LV=50;PI=10000;TX=" + text + "\n";
}

// Whatever a label holds, its cursor reads back as it was and stays one
// word of safe characters that no option or home folder starts with.
TEST(EntryIdText, AnyLabelReadsBackAndStaysShellSafe) {
    for (const std::string label : {"gw1", "site-a/gw1", "gw1~2", "-gw", "~gw", "a:b", "two words",
                                    "100%", "caf\xC3\xA9", "$(rm -rf /)"}) {
        SCOPED_TRACE(label);
        // Values at the edges of their fields: an offset of 2^40 - 1, which 32 bits cannot hold,
        // the -1 of an unknown time, a mark with its top bit set, and a file name in capitals that
        // must not be folded.
        const reader::EntryId id{label, "20270101.TXT", 1099511627775u, -1, 0xDEADBEEF};
        const std::string text = reader::EntryIdText(id);
        EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789:._/%-"),
                  std::string::npos)
            << text;
        // The set above has no tilde but does have the hyphen, so a hyphen at the start needs a
        // check of its own.
        EXPECT_NE(text[0], '-');
        const std::optional<reader::EntryId> back = reader::ParseEntryId(text);
        ASSERT_TRUE(back) << text;
        EXPECT_TRUE(*back == id) << text;
    }
    // In turn: nothing at all, two fields, six fields, a mark with a letter that is no hex digit,
    // a bare space, a percent sign without two hex digits after it, and an empty label.
    for (const char* bad : {"", "20270101:7", "gw1:20270101.txt:1:2:3:00000000",
                            "gw1:20270101.txt:1:2:0000000g", "gw 1:20270101.txt:1:2:00000000",
                            "gw%1:20270101.txt:1:2:00000000", ":20270101.txt:1:2:00000000"}) {
        EXPECT_FALSE(reader::ParseEntryId(bad)) << bad;
    }
}

// Each test gets fresh folders with seven entries, whose texts a to g spell the order oldest
// first. b, c and d share one second, as do e and f, so a cursor that knew only the time could not
// tell them apart.
class SearchCursors : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const std::string& folder : {gw1, gw2}) {
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        }
        // Times shared across the folders: their order is by folder then.
        testing::WriteFile(gw1 + "/20270101.txt", Line("10:00:00", "a") + Line("10:00:01", "b") +
                                                      Line("10:00:01", "c") + Line("10:00:03", "e"));
        testing::WriteFile(gw2 + "/20270101.txt", Line("10:00:01", "d") + Line("10:00:03", "f"));
        // g is on the next date, so a full reading has to cross from one day file to another.
        testing::WriteFile(gw1 + "/20270102.txt", Line("00:00:01", "g"));
    }

    // Runs the search to its end over both folders. UTC and a fixed --until keep the results
    // independent of the machine's zone; a test that needs the early entries without a cursor
    // passes --since itself.
    ChildRun Search(std::vector<std::string> arguments) {
        std::vector<std::string> all = {"search", "-D", gw1, "-D", gw2, "--until", "2027-01-03"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunLogcore(all, {"TZ=UTC"});
    }
    // The texts shown, and each one's cursor.
    std::vector<std::pair<std::string, std::string>> Cursors(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"-o", "jsonl", "--output-fields", "text,cursor"});
        const ChildRun run = Search(arguments);
        // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(run.status, 0) << Describe(run);
        std::vector<std::pair<std::string, std::string>> shown;
        for (const std::string& line : SplitLines(run.out)) {
            const Json entry = Json::parse(line);
            shown.emplace_back(entry["text"], entry["cursor"]);
        }
        return shown;
    }

    // Must stay above gw1 and gw2: members are initialised in the order of declaration, and both
    // paths are built from it.
    testing::ScratchDirectory scratch_;
    const std::string gw1 = scratch_ / "gw1";
    const std::string gw2 = scratch_ / "gw2";
};

TEST_F(SearchCursors, AfterEachCursorComeTheEntriesAfterItInEitherOrder) {
    for (const bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "newest first" : "oldest first");
        std::vector<std::string> order = {"--since", "2027-01-01"};
        if (reverse) order.push_back("-r");
        const auto all = Cursors(order);
        ASSERT_EQ(all.size(), 7u);
        for (size_t i = 0; i < all.size(); ++i) {
            SCOPED_TRACE(all[i].first);
            std::vector<std::string> after = order;
            after.insert(after.end(), {"--after-cursor", all[i].second});
            // What the full reading showed after entry i. With i = 3 oldest first, the cursor is
            // d's and e, f, g remain; with i = 6 nothing does, and the search must still succeed.
            const std::vector<std::pair<std::string, std::string>> expected(all.begin() + i + 1,
                                                                            all.end());
            EXPECT_EQ(Cursors(after), expected);
        }
    }
    // Without --since the reading starts at the cursor, not today; newest
    // first it reaches back to the start.
    const auto all = Cursors({"--since", "2027-01-01"});
    // all[3] is d, the last of the three entries at 10:00:01. Forwards e, f and g follow;
    // backwards c and b come first although they share d's second.
    const ChildRun from = Search({"-o", "cat", "--after-cursor", all[3].second});
    EXPECT_EQ(from.out, "e\nf\ng\n") << Describe(from);
    const ChildRun back = Search({"-o", "cat", "-r", "--after-cursor", all[3].second});
    EXPECT_EQ(back.out, "c\nb\na\n") << Describe(back);
}

TEST_F(SearchCursors, ShowCursorPrintsTheLastEntrysAfterTheEntries) {
    const auto all = Cursors({"--since", "2027-01-01"});
    // -n 2 leaves f and g, so the cursor printed has to be g's, the last one shown.
    const ChildRun run = Search({"--since", "2027-01-01", "-o", "cat", "-n", "2", "--show-cursor"});
    EXPECT_EQ(run.out, "f\ng\n-- cursor: " + all.back().second + "\n") << Describe(run);
    // Shell-safe: no character a shell reads, and a label of its own spelt out.
    for (const auto& [text, cursor] : all) {
        EXPECT_EQ(cursor.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789:._/%-"),
                  std::string::npos)
            << cursor;
    }
}

TEST_F(SearchCursors, ACursorFileShowsEachEntryOnceAcrossRuns) {
    // Nothing creates this file beforehand, so the first run also covers a cursor file that does
    // not exist yet.
    const std::string file = scratch_ / "cursor";
    const auto run = [&] {
        const ChildRun searched =
            Search({"--since", "2027-01-01", "-o", "cat", "--cursor-file", file});
        EXPECT_EQ(searched.status, 0) << Describe(searched);
        return searched.out;
    };
    // The first line without its newline, or an empty string if the file cannot be read.
    const auto kept = [&] {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);
        return line;
    };
    EXPECT_EQ(run(), "a\nb\nc\nd\ne\nf\ng\n");
    const std::string last = kept();
    EXPECT_EQ(last, Cursors({"--since", "2027-01-01"}).back().second);
    EXPECT_EQ(run(), "");
    // A run that shows nothing must leave the old cursor in place; if it were emptied, the next
    // run would show everything again.
    EXPECT_EQ(kept(), last);
    // Append mode creates this day file, which gw2 did not have. Each temporary stream is closed
    // at the end of its statement, so the lines are on disk before the next run.
    std::ofstream(gw2 + "/20270102.txt", std::ios::app) << Line("00:00:02", "h");
    std::ofstream(gw1 + "/20270102.txt", std::ios::app) << Line("00:00:03", "i");
    // The kept cursor is of an entry in gw1, yet the new entry of gw2 is found as well, and the
    // two come in order of time.
    EXPECT_EQ(run(), "h\ni\n");
    EXPECT_EQ(run(), "");
}

TEST_F(SearchCursors, FollowingKeepsTheLastEntrysCursorWhenItIsStopped) {
    const std::string file = scratch_ / "cursor";
    testing::ChildSetup setup;
    setup.arguments = {"search", "-D", gw1, "-D", gw2, "-f", "-n", "1", "-o", "cat",
                       "--cursor-file", file};
    setup.environment = {"TZ=UTC"};
    testing::LogcoreChild follower(setup);
    // Waiting for g shows that the follower has read what was there, so the line appended next
    // reaches it while it is following.
    ASSERT_TRUE(follower.ReadUntil([](const std::string& out) { return out == "g\n"; }, 20))
        << follower.out();
    std::ofstream(gw1 + "/20270102.txt", std::ios::app) << Line("00:00:05", "followed");
    ASSERT_TRUE(follower.ReadUntil(
        [](const std::string& out) { return out.find("followed\n") != std::string::npos; }, 20))
        << follower.out();
    // An interrupt is the normal end of following: the child exits with 0, and its cursor file
    // must by then name the last entry shown.
    follower.Signal(SIGINT);
    EXPECT_EQ(follower.Wait(20).status, 0);
    std::ifstream in(file);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, Cursors({"--since", "2027-01-01"}).back().second);
    // No --since here: the file alone says where to start, and nothing comes after the followed
    // entry.
    EXPECT_EQ(Search({"--cursor-file", file, "-o", "cat"}).out, "");
}

TEST_F(SearchCursors, ABadCursorIsAUsageErrorThatNamesIt) {
    // Well formed, so it passes the parser and fails only because no folder read here has the
    // label gw9. The time is 10:00:00 UTC on 2027-01-01, that of the entry a.
    const std::string folderless =
        reader::EntryIdText({"gw9", "20270101.txt", 0, 1798797600, 0x12345678});
    const struct {
        const char* name;
        std::string cursor;
        std::string said;
    } cases[] = {
        {"four fields", "gw1:20270101.txt:0:1798797600", "'gw1:20270101.txt:0:1798797600' is no cursor"},
        {"an offset of no digits", "gw1:20270101.txt:x:1:00000000", "is no cursor"},
        {"a mark too short", "gw1:20270101.txt:0:1:0000", "is no cursor"},
        {"a folder not read", folderless, "is of the folder gw9, which is not read here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = Search({"--after-cursor", c.cursor});
        // Status 2 with an empty standard output: the cursor is refused before any entry is shown.
        EXPECT_EQ(run.status, 2) << Describe(run);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    const std::string file = scratch_ / "garbage";
    testing::WriteFile(file, "not a cursor\n");
    const ChildRun kept = Search({"--cursor-file", file});
    EXPECT_EQ(kept.status, 2) << Describe(kept);
    // The message names the option, the file and the line found in it, so that the user of a cron
    // job knows which file to look at.
    EXPECT_NE(kept.err.find("--cursor-file: " + file + " holds 'not a cursor' is no cursor"),
              std::string::npos)
        << kept.err;
}

TEST_F(SearchCursors, JsonPrettyAndChosenFieldsHoldWhatJsonLinesHold) {
    const ChildRun lines = Search({"--since", "2027-01-01", "-o", "jsonl"});
    const ChildRun pretty = Search({"--since", "2027-01-01", "-o", "json-pretty"});
    ASSERT_EQ(pretty.status, 0) << Describe(pretty);
    std::vector<Json> objects;
    std::string object;
    for (const std::string& line : SplitLines(pretty.out)) {
        object += line + "\n";
        // Only the brace that closes a whole object stands alone at the start of a line; inner
        // lines are indented.
        if (line == "}") {
            objects.push_back(Json::parse(object));
            object.clear();
        }
    }
    // Has to stop the test on a mismatch, as the loop below indexes both lists by the same i.
    ASSERT_EQ(SplitLines(lines.out).size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i], Json::parse(SplitLines(lines.out)[i]));
    }
    // Ten characters: the brace, the newline, the tab, six for the quoted name and one space.
    EXPECT_EQ(pretty.out.substr(0, 10), "{\n\t\"time\" ");

    const ChildRun chosen = Search({"--since", "2027-01-01", "-o", "json", "--output-fields",
                                    "text,level,cursor"});
    for (const std::string& line : SplitLines(chosen.out)) {
        std::vector<std::string> keys;
        const Json parsed = Json::parse(line);
        for (auto field = parsed.begin(); field != parsed.end(); ++field) keys.push_back(field.key());
        // Json is the ordered kind, so this checks that the keys come in the order asked for; the
        // plain kind would sort them as cursor, level, text.
        EXPECT_EQ(keys, (std::vector<std::string>{"text", "level", "cursor"})) << line;
    }
    const ChildRun unknown = Search({"-o", "jsonl", "--output-fields", "text,message"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--output-fields: 'message' is no field (time, epoch,"),
              std::string::npos)
        << unknown.err;
    // Chosen fields belong to the JSON forms; with a table the option is a usage error, not
    // ignored.
    EXPECT_EQ(Search({"-o", "table", "--output-fields", "text"}).status, 2);
}

}  // namespace
}  // namespace logpi
