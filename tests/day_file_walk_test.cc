// The walk over the day files: which files, which lines, which documents.
#include "search/day_file_walk.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "modules/module_directory.h"
#include "search/log_line_parser.h"
#include "search/search_reply.h"
#include "tests/search_fixture.h"

namespace logpi {
namespace {

using testing::Document;
using testing::Entry;
using testing::Line;

constexpr int32_t kJan1 = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr int32_t kJan5 = 1704412800;
constexpr int32_t kDay = 86400;

// Runs the walk over the fixture's log directory and reads back what the recording core was sent.
// Messages pile up in `core` from one walk to the next, so a test that checks a second walk clears
// them first. env.sleeps rises by one for each block read, which is how the tests count blocks,
// and is set back by hand.
class SearchWalkTest : public testing::SearchTest {
  protected:
    // Both ends belong to the range, so a whole day runs from its midnight to kDay - 1 seconds
    // later. A level of 0 lets every line through, since levels are compared unsigned.
    void Walk(int32_t start, int32_t end, int32_t level = 0) {
        SearchReply reply(state.core, 0x30000);
        reply.text.reserve(kSearchReplyReserve);
        WalkDayFiles(Source(), SearchFilter{start, end, level}, reply);
    }
    // The texts of every entry sent, in the order sent.
    std::vector<std::string> EntryTexts() const {
        std::vector<std::string> texts;
        for (const std::string& text : Texts()) {
            // Time is the last attribute of an entry, so the text starts after the next quote and
            // bracket. It ends at the first "</", which cannot occur inside a text because the
            // reply escapes "<". The texts come back still escaped, and the closing document,
            // having no entry, adds none.
            for (size_t at = text.find("\" Time=\""); at != std::string::npos;
                 at = text.find("\" Time=\"", at)) {
                const size_t from = text.find("\">", at) + 2;
                at = text.find("</", from);
                texts.push_back(text.substr(from, at - from));
            }
        }
        return texts;
    }
};

TEST_F(SearchWalkTest, TheStartLineOfADayFile) {
    // 09:05:03 is 9 * 3600 + 5 * 60 + 3 = 32703 seconds into the day, and kJan5 + 32703 gives the
    // 1704445503 expected below. The empty document after it closes every answer.
    DayFile("20240105.txt", Line(9, 5, 3, 50, 0x80000, "Starting Log Manager 8.2.2.108683."));
    Walk(kJan5, kJan5 + kDay - 1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           Document("<LogPI Level=\"50\" Time=\"1704445503\">Starting Log Manager "
                                    "8.2.2.108683.</LogPI>"),
                           Document()}));
    EXPECT_EQ(core.messages()[0].record.destinationId, 0x30000u);
    EXPECT_EQ(env.sleeps, 1);
}

TEST_F(SearchWalkTest, LinesAreParsedNamedAndEscaped) {
    // Each line tries one rule of the parser: bytes before TM= are skipped, an id without a hex
    // digit still gives an entry, the first ;TX= starts the text and later ones belong to it, and
    // a carriage return stays in the text. A line without markers, such as the second half of a
    // text with a line feed in it, is dropped.
    DayFile("20240105.txt", Line(0, 0, 0, 25, 0x1f, "a < b & c > d") + Line(0, 0, 1, -3, 0, "") +
                                "junk before TM=00:00:02;LV=7;PI=80000;TX=junk before\n"
                                "TM=00:00:03;LV=7;PI=;TX=no hex digit\n"
                                "TM=00:00:04;LV=7;PI=80000;TX=first\nsecond part of a text\n"
                                "no markers at all\n"
                                "TM=24:00:00;LV=7;PI=80000;TX=impossible clock\n"
                                "TM=00:00:05;LV=7;PI=80000;TX=a;TX=b\r\n" +
                                Line(0, 0, 6, 7, 0x60000, "stream") +
                                Line(0, 0, 7, 7, 0xfffffffb, "negative id") +
                                Line(23, 59, 59, 2147483647, 0x80000, "\xff\xfe bytes \xc3"));
    // A module id without a known name is shown as "invalid". 0xfffffffb is -5 as a signed number,
    // so it takes its name from the module registered below with ID -5.
    const std::string entries =
        Entry("invalid", 25, kJan5, "a &lt; b &amp; c &gt; d") +
        Entry("invalid", -3, kJan5 + 1, "") + Entry("LogPI", 7, kJan5 + 2, "junk before") +
        Entry("invalid", 7, kJan5 + 3, "no hex digit") + Entry("LogPI", 7, kJan5 + 4, "first") +
        Entry("LogPI", 7, kJan5 + 5, "a;TX=b\r") + Entry("StreamPI", 7, kJan5 + 6, "stream") +
        Entry("Minus5", 7, kJan5 + 7, "negative id");
    // Kept apart from `entries` because the second walk ends before it. Bytes that are not valid
    // UTF-8 pass through unchanged.
    const std::string last = Entry("LogPI", 2147483647, kJan5 + kDay - 1, "\xff\xfe bytes \xc3");

    TiXmlDocument modules;
    modules.Parse("<Tuka><Modules><Module Name=\"Minus5\" ID=\"-5\"/></Modules></Tuka>");
    state.settings.moduleDirectory.ApplyModules(modules.RootElement());
    Walk(kJan5, kJan5 + kDay - 1);
    EXPECT_EQ(Texts(), (std::vector<std::string>{Document(entries + last), Document()}));

    // An impossible clock reads as -1, found by a range that holds -1.
    core.ClearMessages();
    // The range now runs from the last second of 1969 to kJan5 + 4. The impossible clock stands in
    // the file after "first" and before the line of second 5, so its entry comes last, where the
    // expected entries are cut off.
    Walk(-1, kJan5 + 4);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           Document(entries.substr(0, entries.find("<LogPI Level=\"7\" Time=\"" +
                                                                   std::to_string(kJan5 + 5))) +
                                    Entry("LogPI", 7, -1, "impossible clock")),
                           Document()}));
}

TEST_F(SearchWalkTest, TheLevelIsComparedUnsigned) {
    // As unsigned numbers -1 is 4294967295, -3 is 4294967293, -5 is 4294967291 and the smallest
    // int32_t is 2147483648, so every negative level ranks above every positive one. The smallest
    // value is written as a difference because 2147483648 does not fit an int.
    const int32_t levels[] = {24, 25, 100, 0, -1, -3, -5, -2147483647 - 1};
    std::string content;
    for (int32_t level : levels) content += Line(1, 0, 0, level, 0x80000, std::to_string(level));
    DayFile("20240105.txt", content);
    const struct {
        int32_t minimum;
        std::vector<std::string> found;
    } cases[] = {
        {0, {"24", "25", "100", "0", "-1", "-3", "-5", "-2147483648"}},
        {1, {"24", "25", "100", "-1", "-3", "-5", "-2147483648"}},
        {25, {"25", "100", "-1", "-3", "-5", "-2147483648"}},
        {101, {"-1", "-3", "-5", "-2147483648"}},
        {-5, {"-1", "-3", "-5"}},
        {-3, {"-1", "-3"}},
        {-1, {"-1"}},
    };
    for (const auto& c : cases) {
        core.ClearMessages();
        Walk(kJan5, kJan5 + kDay - 1, c.minimum);
        EXPECT_EQ(EntryTexts(), c.found) << "Level " << c.minimum;
    }
}

TEST_F(SearchWalkTest, TheRangeSelectsFilesByNameAndLinesByTime) {
    DayFile("20231231.txt", Line(12, 0, 0, 1, 0x80000, "1231 12:00"));
    DayFile("20240101.txt",
            Line(0, 0, 0, 1, 0x80000, "0101 00:00") + Line(23, 59, 59, 1, 0x80000, "0101 23:59"));
    // A name that goes on after .txt still counts as a day file of its date, but only for a range
    // over more than one day: the first case below spans its 12:00 and does not expect it, while
    // the fourth, which starts at that very second, does.
    DayFile("20240101.txt.old", Line(12, 0, 0, 1, 0x80000, "old 0101 12:00"));
    DayFile("20240102.txt",
            Line(0, 0, 0, 1, 0x80000, "0102 00:00") + Line(12, 0, 0, 1, 0x80000, "0102 12:00"));
    DayFile("20240103.TXT", Line(6, 0, 0, 1, 0x80000, "0103 06:00"));
    DayFile("20240a05.txt", Line(6, 0, 0, 1, 0x80000, "no date in the name"));
    DayFile("notes", Line(6, 0, 0, 1, 0x80000, "not a day file"));
    // A directory whose name starts with a date must neither yield an entry nor stop the walk.
    env.CreateDirectory(logDirectory + "20240102.d");
    const int32_t jan2 = kJan1 + kDay, jan3 = kJan1 + 2 * kDay;
    const struct {
        int32_t start, end;
        std::vector<std::string> found;  // sorted
    } cases[] = {
        {kJan1, jan2 - 1, {"0101 00:00", "0101 23:59"}},
        {kJan1 + 1, jan2 - 2, {}},
        {jan2 - 1, jan2, {"0101 23:59", "0102 00:00"}},
        {kJan1 + 12 * 3600,
         jan3 + kDay - 1,
         {"0101 23:59", "0102 00:00", "0102 12:00", "0103 06:00", "old 0101 12:00"}},
        {kJan1,
         1735689599,
         {"0101 00:00", "0101 23:59", "0102 00:00", "0102 12:00", "0103 06:00", "old 0101 12:00"}},
        {jan2 + 12 * 3600, kJan1 + 12 * 3600, {}},
        {kJan1 + 13 * 3600, kJan1 + 11 * 3600, {}},
    };
    for (const auto& c : cases) {
        core.ClearMessages();
        Walk(c.start, c.end);
        std::vector<std::string> found = EntryTexts();
        // Sorted because this test does not fix the order in which the walk takes the files.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found) << c.start << " to " << c.end;
        ASSERT_FALSE(core.messages().empty());
        EXPECT_EQ(core.messages().back().text, Document());
        // An empty document may come only at the end: a requester that takes it as the end of the
        // answer would otherwise stop too early.
        for (size_t i = 0; i + 1 < core.messages().size(); ++i) {
            EXPECT_NE(core.messages()[i].text, Document());
        }
    }
    // A reversed range across days opens no file at all.
    env.sleeps = 0;
    Walk(jan2, kJan1);
    EXPECT_EQ(env.sleeps, 0);
}

// Builds a file of numbered lines of `width` bytes up to at least `bytes`.
std::vector<std::string> NumberedLines(size_t bytes, size_t width, std::string* content) {
    std::vector<std::string> texts;
    while (content->size() < bytes) {
        const std::string head = Line(1, 2, 3, 1, 0x80000, "");
        std::string text = std::to_string(texts.size()) + " ";
        text.append(width - head.size() - text.size(), 'x');
        *content += Line(1, 2, 3, 1, 0x80000, text);
        texts.push_back(text);
    }
    return texts;
}

TEST_F(SearchWalkTest, OneDocumentPerBlockWithAMatch) {
    std::string content;
    const std::vector<std::string> texts = NumberedLines(100000, 100, &content);
    DayFile("20240105.txt", content);
    // Line 655 runs from byte 65,500 across the end of the first block.
    ASSERT_LT(655 * 100, 65536);
    ASSERT_GT(656 * 100, 65536);

    Walk(kJan5, kJan5 + kDay - 1);
    // No line is lost or doubled where the two blocks meet.
    EXPECT_EQ(EntryTexts(), texts);
    ASSERT_EQ(core.messages().size(), 3u);
    EXPECT_EQ(core.messages()[1].text.find(Entry("LogPI", 1, kJan5 + 3723, texts[655])),
              std::string(testing::kDocumentHead).size());
    EXPECT_EQ(env.sleeps, 2);

    // A block without a match sends nothing.
    content.replace(content.find(";LV=1;", 70000), 6, ";LV=9;");
    DayFile("20240105.txt", content);
    core.ClearMessages();
    env.sleeps = 0;
    Walk(kJan5, kJan5 + kDay - 1, 9);
    EXPECT_EQ(EntryTexts().size(), 1u);
    // One document with the match and the closing one. The first block is still read, as the two
    // sleeps show, but sends nothing.
    EXPECT_EQ(core.messages().size(), 2u);
    EXPECT_EQ(env.sleeps, 2);
}

TEST_F(SearchWalkTest, OverlongLinesAndUnendedTailsAreNotLines) {
    const std::string a = Line(1, 0, 0, 1, 0x80000, "a");
    const std::string b = Line(2, 0, 0, 1, 0x80000, "b");
    const std::string c = Line(3, 0, 0, 1, 0x80000, "c");
    const std::string tail = "TM=04:00:00;LV=1;PI=80000;TX=no line feed";
    // The longest line the walk takes is 65,535 bytes and its line feed, together exactly one
    // block. The head "TM=05:00:00;LV=1;PI=80000;TX=" is 29 bytes, hence the 29 taken off the
    // text.
    const std::string longest = Line(5, 0, 0, 1, 0x80000, std::string(65535 - 29, 'y'));
    ASSERT_EQ(longest.size(), 65536u);
    const struct {
        std::string content;
        std::vector<std::string> found;
        size_t documents;  // the closing one included
        // Line a takes 31 bytes. The first block ends inside the overlong line, the second starts
        // at byte 31 and finds no line feed in all its 65,536 bytes, and the third holds the rest
        // of that line, then b and c. That makes three blocks, two documents with entries and the
        // closing one.
        int blocks;
    } cases[] = {
        {a + Line(9, 0, 0, 1, 0x80000, std::string(70000, 'z')) + b + c + tail,
         {"a", "b", "c"},
         3,
         3},
        {tail, {}, 1, 1},
        {std::string(65536, 't'), {}, 1, 1},
        {std::string(65536 * 2 + 10, 't') + "\n" + a + tail, {"a"}, 2, 3},
        {longest + b, {std::string(65535 - 29, 'y'), "b"}, 3, 2},
        {b + longest + c, {"b", std::string(65535 - 29, 'y'), "c"}, 4, 3},
        {"", {}, 1, 0},
    };
    for (const auto& test : cases) {
        core.ClearMessages();
        env.sleeps = 0;
        DayFile("20240105.txt", test.content);
        Walk(kJan5, kJan5 + kDay - 1);
        EXPECT_EQ(EntryTexts(), test.found) << test.content.size() << " bytes";
        EXPECT_EQ(core.messages().size(), test.documents) << test.content.size() << " bytes";
        EXPECT_EQ(env.sleeps, test.blocks) << test.content.size() << " bytes";
    }
}

TEST_F(SearchWalkTest, ARefusalStopsTheWalkAndTheClosingDocumentFollows) {
    for (const char* name : {"20240101.txt", "20240102.txt", "20240103.txt"}) {
        DayFile(name, Line(1, 0, 0, 1, 0x80000, name));
    }
    std::vector<std::string> opened;
    // Used here to listen, not to fail: returning 0 lets every call through while the opened paths
    // are noted.
    env.fault = [&](testing::IoCall call, const std::string& path) {
        if (call == testing::IoCall::kOpen) opened.push_back(path);
        return 0;
    };
    // Refuses the second message from here on, which is the document of the second file. It is
    // still recorded, so three messages are expected: the first file's document, the refused one
    // and the closing one. The third file must not even be opened.
    core.Refuse(core.messageCount() + 1, {0, -1});
    Walk(kJan1, kJan1 + 3 * kDay - 1);
    ASSERT_EQ(core.messages().size(), 3u);
    EXPECT_EQ(core.messages()[2].text, Document());
    EXPECT_EQ(opened.size(), 2u);

    // Within a file: the blocks after the refused document are not read.
    std::string content;
    NumberedLines(200000, 100, &content);
    DayFile("20240105.txt", content);
    core.ClearMessages();
    // This time the very first document is refused. The file is more than three blocks long, yet
    // one block is read and only the closing document follows.
    core.Refuse(core.messageCount() + 0, {0, -1});
    env.sleeps = 0;
    Walk(kJan5, kJan5 + kDay - 1);
    EXPECT_EQ(core.messages().size(), 2u);
    EXPECT_EQ(core.messages()[1].text, Document());
    EXPECT_EQ(env.sleeps, 1);
}

TEST_F(SearchWalkTest, UnlistableDirectorySendsNothingAndUnopenableFilesAreSkipped) {
    DayFile("20240101.txt", Line(1, 0, 0, 1, 0x80000, "one"));
    DayFile("20240102.txt", Line(1, 0, 0, 1, 0x80000, "two"));
    // A fault returns the errno the call is to fail with, or 0 to let it through.
    env.fault = [](testing::IoCall call, const std::string& path) {
        if (call == testing::IoCall::kOpen && path.find("20240101") != std::string::npos) {
            return EACCES;
        }
        return 0;
    };
    Walk(kJan1, kJan1 + 2 * kDay - 1);
    // The file that cannot be opened costs only its own lines. The next one is still read and the
    // answer is closed as usual.
    EXPECT_EQ(EntryTexts(), std::vector<std::string>{"two"});
    EXPECT_EQ(core.messages().back().text, Document());

    core.ClearMessages();
    env.fault = [](testing::IoCall call, const std::string&) {
        return call == testing::IoCall::kList ? EACCES : 0;
    };
    Walk(kJan1, kJan1 + 2 * kDay - 1);
    // When the directory cannot be listed, not even the closing document is sent, so this case
    // differs from a search that finds nothing. A missing directory behaves the same below.
    EXPECT_TRUE(core.messages().empty());

    env.fault = nullptr;
    logDirectory += "missing/";
    Walk(kJan1, kJan1 + 2 * kDay - 1);
    EXPECT_TRUE(core.messages().empty());
}

TEST_F(SearchWalkTest, AFailedReadEndsThatFileWithWhatItMatched) {
    std::string content;
    const std::vector<std::string> texts = NumberedLines(200000, 100, &content);
    DayFile("20240104.txt", content);
    DayFile("20240105.txt", Line(1, 0, 0, 1, 0x80000, "next day"));
    int calls = 0;
    env.fault = [&](testing::IoCall call, const std::string& path) {
        const bool bigFile = path.find("20240104") != std::string::npos;
        // The && chain is evaluated first and from left to right, so `calls` counts only reads of
        // the big file, and only the second of them fails.
        return call == testing::IoCall::kRead && bigFile && ++calls == 2 ? EIO : 0;
    };
    Walk(kJan5 - kDay, kJan5 + kDay - 1);
    // 655 lines of 100 bytes end inside the first 65,536-byte block.
    std::vector<std::string> expected(texts.begin(), texts.begin() + 655);
    // The failed read ends its own file only: the next day's file is still scanned.
    expected.push_back("next day");
    std::vector<std::string> found = EntryTexts();
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(core.messages().back().text, Document());
}

// A line that reaches a short file after its first block was read is found.
TEST_F(SearchWalkTest, ALineAppendedDuringTheScanIsFound) {
    const std::string path = logDirectory + "20240105.txt";
    // The second line breaks off inside its module id. The bytes appended below turn "PI=8" into
    // "PI=80000" and end the line.
    DayFile("20240105.txt", Line(1, 0, 0, 1, 0x80000, "first") + "TM=01:00:01;LV=1;PI=8");
    bool appended = false;
    // Runs while the first document is being sent, that is, between the first block and the end of
    // the scan. The flag keeps later documents from appending again.
    core.onMessage = [&](const host::RecordedMessage&) {
        if (appended) return;
        appended = true;
        std::ofstream(path, std::ios::app) << "0000;TX=finished\n"
                                           << Line(2, 0, 0, 1, 0x80000, "second");
    };
    Walk(kJan5, kJan5 + kDay - 1);
    EXPECT_EQ(EntryTexts(), (std::vector<std::string>{"first", "finished", "second"}));
    EXPECT_EQ(core.messages().back().text, Document());
}

// A requester that answers every document with a line of its own cannot keep
// the search going: it reads at most one block past the file's first size.
TEST_F(SearchWalkTest, LinesAppendedWhileScanningEndAfterOneBlock) {
    const std::string path = logDirectory + "20240105.txt";
    DayFile("20240105.txt", Line(1, 0, 0, 1, 0x80000, "first"));
    size_t answers = 0;
    core.onMessage = [&](const host::RecordedMessage&) {
        // Every document, the closing one included, makes the file longer, so a walk that simply
        // read on to the end of the file would find a new line each time.
        std::ofstream(path, std::ios::app) << Line(3, 0, 0, 1, 0x80000, std::string(64, 'a'));
        ++answers;
    };
    Walk(kJan5, kJan5 + kDay - 1);
    const size_t lineBytes = Line(3, 0, 0, 1, 0x80000, std::string(64, 'a')).size();
    // An appended line is 29 + 64 + 1 = 94 bytes, and 697 of them fit into 65,536 bytes, so at
    // most 699 texts may come back. The check after it makes sure that some appended lines were
    // read at all.
    EXPECT_LE(EntryTexts().size(), 2 + 65536 / lineBytes);
    EXPECT_GT(EntryTexts().size(), 2u);
    EXPECT_EQ(core.messages().back().text, Document());
}

// What a reader that goes a day at a time sees: the files the walk would
// scan, and no other, in the order of their dates. Every line stands at noon.
TEST_F(SearchWalkTest, TheDateOrderListsExactlyWhatTheWalkScans) {
    for (const char* name : {"20240103.TXT", "20240101.txt.old", "20231231.txt", "20240102.txt",
                             "20240101.txt", "20240a05.txt", "notes", "20250101.txt"}) {
        // The text of each line is its file's name, so the entries of a walk tell which files it
        // scanned.
        DayFile(name, Line(12, 0, 0, 1, 0x80000, name));
    }
    const struct {
        int32_t start, end;
        std::vector<std::string> names;
    } cases[] = {
        {kJan1,
         kJan1 + 3 * kDay - 1,
         {"20240101.txt", "20240101.txt.old", "20240102.txt", "20240103.TXT"}},
        {kJan1 - kDay / 2, kJan1 - kDay / 2, {"20231231.txt"}},
        {kJan1 + 2 * kDay, 1735732800, {"20240103.TXT", "20250101.txt"}},
        {kJan1 + kDay, kJan1, {}},
    };
    for (const auto& c : cases) {
        // The stale name shows that a successful call replaces what the vector held. The failed
        // call at the end of the test must leave its vector alone.
        std::vector<std::string> names{"stale"};
        ASSERT_TRUE(
            ListDayFilesInDateOrder(env, logDirectory, SearchFilter{c.start, c.end, 0}, &names));
        EXPECT_EQ(names, c.names) << c.start << " to " << c.end;

        core.ClearMessages();
        Walk(c.start, c.end);
        std::vector<std::string> scanned = EntryTexts();
        // The walk's own order is not checked here, only that it scans the same files. The order
        // of the list was compared above, where two files of one date follow each other by name.
        std::sort(scanned.begin(), scanned.end());
        std::vector<std::string> listed = c.names;
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(scanned, listed) << c.start << " to " << c.end;
    }
    std::vector<std::string> untouched{"kept"};
    EXPECT_FALSE(ListDayFilesInDateOrder(env, logDirectory + "missing/",
                                         SearchFilter{kJan1, kJan5, 0}, &untouched));
    EXPECT_EQ(untouched, std::vector<std::string>{"kept"});
}

// Records what the observer hears beside the documents.
struct HeardLine {
    std::string line;
    uint32_t moduleId;
    int32_t time;
    bool operator==(const HeardLine& other) const {
        return line == other.line && moduleId == other.moduleId && time == other.time;
    }
};

class LineRecorder final : public AnsweredLineObserver {
  public:
    void Answered(std::string_view line, const ParsedLine& parsed, int32_t time) override {
        // The line is copied, so the record does not depend on the view staying valid after the
        // call.
        heard.push_back({std::string(line), parsed.moduleId, time});
    }
    std::vector<HeardLine> heard;
};

// A follower scans the same file again and again as it grows: every line is
// answered once, a line still being written once it is finished.
TEST_F(SearchWalkTest, ARepeatedScanGoesOnWhereTheLastOneStopped) {
    const std::string path = logDirectory + "20240105.txt";
    // The second line has no line feed yet and stops inside its module id, so the first scan must
    // leave it for later.
    DayFile("20240105.txt", Line(1, 0, 0, 50, 0x30000, "first") + "TM=01:00:01;LV=50;PI=3");
    const SearchSource source = Source();
    DayFileScan scan(source, "20240105.txt");
    ASSERT_TRUE(scan.IsOpen());
    LineRecorder recorder;
    SearchReply reply(state.core, 0x30000);
    reply.observer = &recorder;
    // The level of 50 keeps the line of level 25 appended below from both the reply and the
    // observer.
    const SearchFilter filter{kJan5, kJan5 + kDay - 1, 50};

    EXPECT_TRUE(scan.Scan(filter, reply));
    EXPECT_EQ(EntryTexts(), std::vector<std::string>{"first"});
    // The same scan and the same reply are used again. The unfinished line is still there but is
    // neither sent nor given up.
    EXPECT_TRUE(scan.Scan(filter, reply));
    EXPECT_EQ(EntryTexts(), std::vector<std::string>{"first"}) << "nothing new, nothing sent";

    std::ofstream(path, std::ios::app)
        << "0000;TX=finished\n"
        << Line(2, 0, 0, 25, 0x30000, "below the level") << Line(3, 0, 0, 75, 0x1f, "third");
    EXPECT_TRUE(scan.Scan(filter, reply));
    EXPECT_EQ(EntryTexts(), (std::vector<std::string>{"first", "finished", "third"}));
    EXPECT_FALSE(scan.failed());
    const std::vector<HeardLine> expected{
        {"TM=01:00:00;LV=50;PI=30000;TX=first", 0x30000, kJan5 + 3600},
        {"TM=01:00:01;LV=50;PI=30000;TX=finished", 0x30000, kJan5 + 3601},
        {"TM=03:00:00;LV=75;PI=1f;TX=third", 0x1f, kJan5 + 3 * 3600},
    };
    EXPECT_EQ(recorder.heard, expected);
}

// Records every line a receiver scan hands over, with what it was told.
struct HandedLine {
    std::string line;
    uint64_t offset;
    uint16_t hour, minute, second;
    int32_t level;
    uint32_t moduleId;
    std::string text;
    int32_t time;
    // Every field counts, so two scans are equal only if they agree on where a line lies and how
    // it was parsed, not just on its text.
    bool operator==(const HandedLine& o) const {
        return line == o.line && offset == o.offset && hour == o.hour && minute == o.minute &&
               second == o.second && level == o.level && moduleId == o.moduleId && text == o.text &&
               time == o.time;
    }
};

class HandedLineRecorder final : public DayLineReceiver {
  public:
    explicit HandedLineRecorder(std::string needle) : needle_(std::move(needle)) {}
    bool Answered(std::string_view line, uint64_t offset, const ParsedLine& parsed,
                  int32_t time) override {
        handed.push_back({std::string(line), offset, parsed.hour, parsed.minute, parsed.second,
                          parsed.level, parsed.moduleId, std::string(parsed.text), time});
        return true;
    }
    // Returns a view of the member, so the needle lives as long as the recorder does.
    std::string_view Needle() const override { return needle_; }
    std::vector<HandedLine> handed;

  private:
    std::string needle_;
};

// Scans split between several scans, each limited to a part of the file, hand
// over together exactly what one scan of the whole file does, wherever the
// file is split; a part reads no more than a block past its end.
TEST_F(SearchWalkTest, TheLimitedPartsOfAFileAddUpToTheWholeScan) {
    const std::string crlf = "TM=01:00:02;LV=7;PI=1f;TX=crlf\r\n";
    // Its end reads as a line of its own to a part that starts inside it.
    const std::string nested = Line(1, 0, 3, 1, 0x80000, "x TM=01:00:04;LV=2;PI=80000;TX=inner");
    const std::string overlong = Line(9, 0, 0, 1, 0x80000, std::string(70000, 'y'));
    const std::string longest = Line(10, 0, 0, 1, 0x80000, std::string(65535 - 29, 'y'));
    ASSERT_EQ(longest.size(), 65536u);
    std::string content = Line(1, 0, 0, 1, 0x80000, "a") + "\n" + crlf + nested;
    const size_t fillerFrom = content.size();
    // Numbered lines up to past the first block's end, one of them across it.
    const std::vector<std::string> numbered = NumberedLines(66000, 100, &content);
    const size_t fillerTo = content.size();
    content += overlong + Line(11, 0, 0, 50, 0x30000, "after the overlong line") + longest +
               "\n\n" + Line(12, 0, 0, 1, 0x80000, "c") +
               "TM=13:00:00;LV=1;PI=80000;TX=no line feed";
    DayFile("20240105.txt", content);
    const uint64_t size = content.size();
    const size_t overlongAt = content.find(overlong);

    // Where a split can go wrong: around every line start but those deep in
    // the numbered lines, around the block's end, inside the overlong line.
    std::vector<uint64_t> points{0, 1, 65535, 65536, 65537, size - 1, size};
    for (size_t at = 0; at < content.size(); at = content.find('\n', at) + 1) {
        // Each point costs a scan of the whole file for every needle, so the many like lines in
        // the middle of the filler are left out, except near byte 65,536.
        const bool deepInFiller =
            at > fillerFrom + 200 && at + 200 < fillerTo && (at < 65200 || at > 65800);
        // The byte before the line start, the start itself and the byte after it. At 0 nothing is
        // subtracted, since the unsigned value would wrap round.
        if (!deepInFiller) points.insert(points.end(), {at - (at > 0), at, at + 1});
        // The last line has no line feed. Without this stop, npos + 1 would set `at` back to 0 and
        // the loop would never end.
        if (content.find('\n', at) == std::string::npos) break;
    }
    for (size_t into : {1u, 65535u, 65536u, 65537u, 69999u, 70000u}) {
        points.push_back(overlongAt + into);
    }
    points.push_back(content.find(" TM=01:00:04"));
    // The points also serve as one ascending list of splits, and std::unique removes only
    // neighbours that are equal.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());

    const SearchSource source = Source();
    const SearchFilter filter{kJan5, kJan5 + kDay - 1, 0};
    auto scanParts = [&](const std::vector<uint64_t>& splits, const std::string& needle) {
        // One recorder gathers the lines of all parts in file order, while each part gets a scan
        // of its own that knows nothing of the others. A line lost or handed over twice at a split
        // therefore shows in the comparison.
        HandedLineRecorder recorder(needle);
        for (size_t part = 0; part + 1 < splits.size(); ++part) {
            DayFileScan scan(source, "20240105.txt");
            scan.Limit(splits[part], splits[part + 1]);
            EXPECT_TRUE(scan.Scan(filter, recorder));
            EXPECT_LT(scan.position(), splits[part + 1] + DayFileScan::kBlockBytes)
                << "part " << splits[part] << " to " << splits[part + 1];
        }
        return recorder.handed;
    };

    // "5 x" occurs in the numbered lines whose number ends in 5, and "yyyy" in the two long lines.
    // Parts and whole are compared under the same needle.
    for (const std::string needle : {"", "5 x", "yyyy"}) {
        HandedLineRecorder whole(needle);
        DayFileScan wholeScan(source, "20240105.txt");
        ASSERT_TRUE(wholeScan.Scan(filter, whole));
        std::vector<std::string> texts;
        for (const HandedLine& handed : whole.handed) {
            // The offset is the line's place in the whole file: the bytes found there must be the
            // line handed over.
            EXPECT_EQ(content.compare(static_cast<size_t>(handed.offset), handed.line.size(),
                                      handed.line),
                      0);
            texts.push_back(handed.text);
        }
        if (needle.empty()) {
            // The empty lines, the overlong line and the tail without a line feed are missing
            // here.
            std::vector<std::string> expected{"a", "crlf\r",
                                              "x TM=01:00:04;LV=2;PI=80000;TX=inner"};
            expected.insert(expected.end(), numbered.begin(), numbered.end());
            expected.insert(expected.end(),
                            {"after the overlong line", std::string(65535 - 29, 'y'), "c"});
            EXPECT_EQ(texts, expected);
        }

        const struct {
            const char* name;
            std::vector<uint64_t> splits;
        } cases[] = {
            {"every point at once", points},
            {"the whole file as one part", {0, size}},
            {"a last part ending past the file", {0, 65536, size + 100}},
            {"three parts around the overlong line",
             {0, overlongAt + 1, overlongAt + overlong.size(), size}},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(scanParts(c.splits, needle), whole.handed)
                << c.name << ", needle \"" << needle << "\"";
        }
        for (uint64_t point : points) {
            if (point == 0 || point == size) continue;
            EXPECT_EQ(scanParts({0, point, size}, needle), whole.handed)
                << "split at " << point << ", needle \"" << needle << "\"";

            // An empty part reads nothing.
            const int sleeps = env.sleeps;
            // A part holds the lines that start from its first byte up to, but not including, its
            // second limit. With both limits equal there is nothing to read, and the count of
            // sleeps stays as it was.
            EXPECT_TRUE(scanParts({point, point}, needle).empty()) << point;
            EXPECT_EQ(env.sleeps, sleeps) << point;
        }
    }
}

// What a scan that takes long lines tells: each line handed over, and each
// passed over, by where it lies.
class LongLineRecorder final : public DayLineReceiver {
  public:
    // Both kinds go into one list as text, so their order among each other is compared too.
    bool Answered(std::string_view line, uint64_t offset, const ParsedLine&, int32_t) override {
        told.push_back("line " + std::to_string(offset) + "+" + std::to_string(line.size()));
        return true;
    }
    bool PassedOver(uint64_t offset, uint64_t end) override {
        told.push_back("passed over " + std::to_string(offset) + "-" + std::to_string(end));
        return true;
    }
    std::vector<std::string> told;
};

// A reader that takes lines up to a length gets them whole, however the file
// is split into parts and however it grows, and is told of each longer line
// once, by the part it starts in.
TEST_F(SearchWalkTest, AReaderThatTakesLongLinesGetsThemWholeAndIsToldOfLongerOnes) {
    constexpr size_t kLongest = 150000;
    const std::string a = Line(1, 0, 0, 1, 0x80000, "a");
    const std::string taken = Line(2, 0, 0, 1, 0x80000, std::string(70000, 'y'));
    const std::string longest = Line(3, 0, 0, 1, 0x80000, std::string(kLongest - 29, 'z'));
    // One byte longer than kLongest, which counts the line without its line feed: the 29 bytes of
    // the head and kLongest - 28 bytes of text make 150,001.
    const std::string overlong = Line(4, 0, 0, 1, 0x80000, std::string(kLongest - 28, 'w'));
    const std::string b = Line(5, 0, 0, 1, 0x80000, "b");
    const std::string content = a + taken + longest + overlong + b;
    ASSERT_EQ(longest.size(), kLongest + 1);
    DayFile("20240105.txt", content);
    const size_t at[] = {0, a.size(), a.size() + taken.size(),
                         a.size() + taken.size() + longest.size(), content.size() - b.size()};
    const std::vector<std::string> whole = {
        "line 0+" + std::to_string(a.size() - 1),
        "line " + std::to_string(at[1]) + "+" + std::to_string(taken.size() - 1),
        "line " + std::to_string(at[2]) + "+" + std::to_string(kLongest),
        "passed over " + std::to_string(at[3]) + "-" + std::to_string(at[4]),
        "line " + std::to_string(at[4]) + "+" + std::to_string(b.size() - 1)};

    const SearchSource source = Source();
    const SearchFilter filter{kJan5, kJan5 + kDay - 1, 0};
    const auto scanParts = [&](const std::vector<uint64_t>& splits) {
        LongLineRecorder recorder;
        for (size_t part = 0; part + 1 < splits.size(); ++part) {
            DayFileScan scan(source, "20240105.txt");
            // Both settings are made before the scan starts, and each part needs them anew.
            scan.TakeLinesUpTo(kLongest);
            scan.Limit(splits[part], splits[part + 1]);
            EXPECT_TRUE(scan.Scan(filter, recorder));
        }
        return recorder.told;
    };
    EXPECT_EQ(scanParts({0, content.size()}), whole);
    for (const size_t line : at) {
        for (const size_t into : {0u, 1u, 65535u, 65536u, 65537u, 70000u, 150000u, 150001u}) {
            // The last line is short, so the larger steps from its start would leave the file.
            // They are held at the last byte.
            const uint64_t point = std::min<uint64_t>(line + into, content.size() - 1);
            if (point == 0) continue;
            // The middle part is a single byte wide. It may hand over a line only if that line
            // starts at exactly that byte, and then it must read far past its own end to hand it
            // over whole.
            EXPECT_EQ(scanParts({0, point - 1, point, content.size()}), whole) << "at " << point;
        }
    }

    // The plug-in's own scan passes over every line longer than its block, untold.
    LongLineRecorder plain;
    ASSERT_TRUE(DayFileScan(source, "20240105.txt").Scan(filter, plain));
    EXPECT_EQ(plain.told, (std::vector<std::string>{whole[0], whole[4]}));

    // A long line written a piece at a time comes whole once it ends, and a
    // scan taken up meanwhile stands at its start.
    const std::string path = logDirectory + "20240105.txt";
    DayFileScan growing(source, "20240105.txt");
    growing.TakeLinesUpTo(kLongest);
    LongLineRecorder recorder;
    ASSERT_TRUE(growing.Scan(filter, recorder));
    const std::string next = Line(6, 0, 0, 1, 0x80000, std::string(100000, 'n'));
    // The next line is 100,030 bytes and is written in pieces of 30,000, 30,000, 30,000 and 10,029
    // bytes. The line feed is held back, so no scan in the loop may hand over any of it.
    for (size_t from = 0; from + 1 < next.size(); from += 30000) {
        std::ofstream(path, std::ios::app)
            << next.substr(from, std::min<size_t>(30000, next.size() - 1 - from));
        ASSERT_TRUE(growing.Scan(filter, recorder));
        // nextLine() stays at the start of the unfinished line, however much of it has been read,
        // so a new scan can be taken up from there.
        EXPECT_EQ(growing.nextLine(), content.size());
    }
    std::ofstream(path, std::ios::app) << "\n";
    ASSERT_TRUE(growing.Scan(filter, recorder));
    std::vector<std::string> grown = whole;
    grown.push_back("line " + std::to_string(content.size()) + "+" +
                    std::to_string(next.size() - 1));
    // The whole lines were told by the first scan and are not told again. The grown line comes
    // once, with its full length.
    EXPECT_EQ(recorder.told, grown);
    EXPECT_EQ(growing.nextLine(), content.size() + next.size());
}

// What a receiver of the level and the clock alone is handed, and told of
// the lines not in the day-file form.
class HeadRecorder final : public DayLineReceiver {
  public:
    explicit HeadRecorder(bool readsAll) : readsAll_(readsAll) {}
    bool Answered(std::string_view line, uint64_t offset, const ParsedLine& parsed,
                  int32_t time) override {
        // The clock is packed into one number, 01:02:03 as 10203, so the tuple can be compared and
        // printed. The module id and the text are left out, because a receiver that does not ask
        // for them cannot count on them.
        handed.emplace_back(offset, line.size(), parsed.level, parsed.hour * 10000 +
                                                                   parsed.minute * 100 +
                                                                   parsed.second,
                            time);
        return true;
    }
    void NotALine(uint64_t offset) override { notLines.push_back(offset); }
    // This answer is the only difference between the two recorders the test compares.
    bool ReadsModuleAndText() const override { return readsAll_; }
    std::vector<std::tuple<uint64_t, size_t, int32_t, int, int32_t>> handed;
    std::vector<uint64_t> notLines;

  private:
    bool readsAll_;
};

// A reader of the level and the clock alone is answered the same lines, at
// the same levels and times, and told of the same lines not in the day-file
// form, as one that reads them whole: the writer's lines and every line that
// differs from them in a way the parser reads on.
TEST_F(SearchWalkTest, AReaderOfTheLevelAndClockAloneIsAnsweredTheSameLines) {
    const std::vector<std::string> lines = {
        "TM=01:02:03;LV=50;PI=80000;TX=the writer's",
        "TM=01:02:03;LV=50;PI=80000;TX=",
        "TM=01:02:03;LV=50;PI=;TX=no module id",
        "TM=01:02:03;LV=50;PI= -0x1F;TX=a signed id in hex",
        "TM=01:02:03;LV=50;PI=80000 ;TX=a blank after the id",
        "TM=01:02:03;LV=50;PI=8z;TX=no hex digit after the id",
        "TM=01:02:03;LV=50;PI=80000;TY=no text marker",
        "TM=01:02:03;LV=50;TX=no module marker;PI=80000",
        "TM=01:02:03;LV=50;XX;PI=80000;TX=bytes between the level and the module",
        "TM=01:02:03;LV=50x;PI=80000;TX=a byte after the level's digits",
        "TM=01:02:03;LV=1234567890;PI=80000;TX=ten digits of level",
        "TM=01:02:03;LV=+50;PI=80000;TX=a signed level",
        "TM=01:02:03;LV=2;PI=80000;TX=below the level",
        "TM=1:02:03;LV=50;PI=80000;TX=one digit of hour",
        "TM=01-02-03;LV=50;PI=80000;TX=another separator",
        "TM=01:02:3 ;LV=50;PI=80000;TX=a blank in the clock",
        "TM=24:00:00;LV=50;PI=80000;TX=past the day",
        "TM=23:59:59;LV=50;PI=80000;TX=the day's last second",
        "xTM=01:02:03;LV=50;PI=80000;TX=a byte before the head",
        "TM=01:02:03;LV=50;PI=80000;TX=a text with ;PI=1;TX= in it",
        "TM=01:02:03;LV=50",
        "",
        "TM=01:02:03;LV=50;PI=80000;TX=the writer's again",
    };
    std::string content;
    for (const std::string& line : lines) content += line + "\n";
    // The zero byte is added as a char, because a string literal would end at it when turned into
    // a std::string.
    content += std::string("TM=01:02:03;LV=50;PI=80000;TX=a zero ") + '\0' + " in the text\n";
    DayFile("20240105.txt", content);
    const SearchSource source = Source();
    for (const int32_t level : {0, 3, 50}) {
        // The second end is 01:02:03 itself, the clock of most lines, so they lie exactly on the
        // bound while the line at 23:59:59 falls outside.
        for (const int32_t end : {kJan5 + kDay - 1, kJan5 + 3723}) {
            const SearchFilter filter{kJan5, end, level};
            HeadRecorder whole(true), head(false);
            ASSERT_TRUE(DayFileScan(source, "20240105.txt").Scan(filter, whole));
            ASSERT_TRUE(DayFileScan(source, "20240105.txt").Scan(filter, head));
            // Two empty results would be equal as well, so this makes sure the comparison has
            // lines to compare.
            EXPECT_GT(whole.handed.size(), 3u) << level;
            EXPECT_EQ(head.handed, whole.handed) << "level " << level << ", up to " << end;
            EXPECT_EQ(head.notLines, whole.notLines) << "level " << level << ", up to " << end;
        }
    }
}

// Hands over lines as the recorder does, but ends the scan after every `every`th.
class StoppingRecorder final : public DayLineReceiver {
  public:
    explicit StoppingRecorder(size_t every) : every_(every) {}
    bool Answered(std::string_view line, uint64_t offset, const ParsedLine& parsed,
                  int32_t time) override {
        handed.push_back({std::string(line), offset, parsed.hour, parsed.minute, parsed.second,
                          parsed.level, parsed.moduleId, std::string(parsed.text), time});
        // The line that ends the scan has already been recorded and must not come again. `every`
        // must not be 0, as it is the divisor.
        return handed.size() % every_ != 0;
    }
    std::vector<HandedLine> handed;

  private:
    size_t every_;
};

// A tail reads a window of lines at a time: a scan its receiver ends goes on
// with the next line, in the same scan or in a new one from where it stood.
TEST_F(SearchWalkTest, AScanItsReceiverEndsGoesOnWithTheNextLine) {
    std::string content = Line(1, 0, 0, 1, 0x80000, "a") + "TM=01:00:01;LV=7;PI=1f;TX=crlf\r\n";
    NumberedLines(65000, 100, &content);
    content += Line(9, 0, 0, 1, 0x80000, std::string(70000, 'y')) +
               Line(11, 0, 0, 50, 0x30000, "after the overlong line");
    // The size is taken before the call, so this adds at least 70,000 bytes, more than a block.
    // The width of 333 gives the lines other places in the block than the 100-byte lines before
    // them.
    NumberedLines(content.size() + 70000, 333, &content);
    content += "TM=13:00:00;LV=1;PI=80000;TX=no line feed";
    DayFile("20240105.txt", content);
    const SearchSource source = Source();
    const SearchFilter filter{kJan5, kJan5 + kDay - 1, 0};
    HandedLineRecorder whole("");
    ASSERT_TRUE(DayFileScan(source, "20240105.txt").Scan(filter, whole));

    // Ending after every line, after a few, and after about as many 100-byte lines as a block
    // holds.
    for (const size_t every : {1, 2, 7, 650}) {
        StoppingRecorder same(every), renewed(every);
        DayFileScan scan(source, "20240105.txt");
        // Scan returns false when the receiver ended it and true once it has come to the end of
        // the file, so the loop goes on in the same scan until nothing is left.
        while (!scan.Scan(filter, same)) {
            // Stops a scan that starts over instead of going on, which would otherwise hand over
            // lines for ever.
            ASSERT_LE(same.handed.size(), whole.handed.size()) << every;
        }
        EXPECT_EQ(same.handed, whole.handed) << "every " << every;

        uint64_t from = 0;
        for (int scans = 0;; ++scans) {
            ASSERT_LT(scans, 100000) << every;
            DayFileScan fresh(source, "20240105.txt");
            // UINT64_MAX leaves the end open. The start must be the beginning of a line, which
            // nextLine() of the scan before gives.
            fresh.Limit(from, UINT64_MAX);
            ASSERT_EQ(fresh.nextLine(), from);
            const bool ended = fresh.Scan(filter, renewed);
            // Read before the loop may end, so that after the last scan it still points at the
            // line without a line feed.
            from = fresh.nextLine();
            if (ended) break;
        }
        EXPECT_EQ(renewed.handed, whole.handed) << "every " << every;
        EXPECT_EQ(from, content.rfind('\n') + 1) << "the unended line is left for later";
    }
}

TEST_F(SearchWalkTest, AScanTellsAFileItCannotOpenOrRead) {
    DayFile("20240105.txt", Line(1, 0, 0, 50, 0x30000, "first"));
    const SearchSource source = Source();
    EXPECT_FALSE(DayFileScan(source, "20240106.txt").IsOpen());
    EXPECT_FALSE(DayFileScan(source, "2024x105.txt").IsOpen());

    env.fault = [](testing::IoCall call, const std::string&) {
        return call == testing::IoCall::kRead ? EIO : 0;
    };
    DayFileScan scan(source, "20240105.txt");
    ASSERT_TRUE(scan.IsOpen());
    SearchReply reply(state.core, 0x30000);
    // A failed read does not make Scan return false, which is kept for a scan ended by its
    // receiver. The caller has to ask failed() to tell this file from one without a match.
    EXPECT_TRUE(scan.Scan(SearchFilter{kJan5, kJan5 + kDay - 1, 0}, reply));
    EXPECT_TRUE(scan.failed());
    EXPECT_TRUE(EntryTexts().empty());
}

}  // namespace
}  // namespace logpi
