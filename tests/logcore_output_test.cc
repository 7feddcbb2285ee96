// logcore's printers and stats over entries made here: what each output form
// makes of texts with control characters and bytes that are no UTF-8, of
// modules without a name and of entries from several folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/reader/entry_printer.h"
#include "host/reader/json_lines.h"
#include "host/reader/level_label.h"
#include "host/reader/stats.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reader::Entry;
using reader::Format;

constexpr int64_t kJan5 = 1704412800;  // 2024-01-05 00:00:00 UTC

// The stored line gets a dummy clock, so a form that prints a real time must take it from `time`.
// The folder counts from 0: folder 1 is the label gw2.
Entry MakeEntry(int64_t time, int32_t level, const std::string& module, uint32_t id,
                const std::string& text, int folder = 0) {
    Entry entry;
    entry.time = time;
    entry.level = level;
    entry.module = module;
    entry.moduleId = id;
    entry.text = text;
    entry.line = "TM=..;TX=" + text;
    entry.folder = folder;
    // An index into kDayFiles; a test sets it to -1 for an entry without a day file.
    entry.dayFile = 0;
    return entry;
}

// At namespace scope because a Presentation keeps only its address, which has to stay valid for as
// long as a printer uses it.
const std::vector<std::string> kDayFiles = {"/logs/20240105.txt"};

reader::Presentation Shown(size_t folders) {
    reader::Presentation how;
    how.levels = reader::NamedLevels();
    for (size_t i = 0; i < folders; ++i) how.folderLabels.push_back("gw" + std::to_string(i + 1));
    how.dayFiles = &kDayFiles;
    how.moduleNames = {"NetMgr", "invalid"};
    // Makes the expected times independent of the zone the tests run in; the test of local times
    // turns it off.
    how.utc = true;
    return how;
}

// What a printer writes for `entries`, with `separate` a Separator after the first.
std::string Printed(Format format, size_t folders, const std::vector<Entry>& entries,
                    bool separate = false) {
    char* bytes = nullptr;
    size_t size = 0;
    // The stream updates `bytes` and `size` only when it is flushed or closed, so both are read
    // after fclose. The buffer then belongs to the caller, who frees it.
    FILE* out = open_memstream(&bytes, &size);
    {
        // The block ends the printer's life before the stream it was given is closed.
        auto printer = reader::MakeEntryPrinter(format, out, Shown(folders));
        for (size_t i = 0; i < entries.size(); ++i) {
            printer->Print(entries[i]);
            if (separate && i == 0) printer->Separator();
        }
        printer->Finish();
    }
    std::fclose(out);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

// Collects six bits for each character and gives out a byte whenever eight are there. "/w=="
// brings 63 and 48, so the group is 4080 with 12 bits; shifted right by 4 that is 0xFF, and the
// padding ends the loop. Older bits that run off the top of the group are no longer needed.
std::string Base64Decoded(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=') break;
        group = group << 6 | static_cast<uint32_t>(digits.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return bytes;
}

TEST(EntryJson, TextAsJsonReplacesWhatIsNoUtf8AndKeepsTheBytesBeside) {
    // Used to put special bytes on either side of a sixteen-byte border: 15 plain bytes and a
    // quote fill the first sixteen, and after sixteen more plain ones the backslash opens the next
    // group.
    const std::string sixteen = "0123456789abcdef";
    // The texts are std::string, not char pointers, so that one of them can hold a zero byte.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"plain", "link up on eth0"},
        {"quotes and backslashes", "say \"hi\" \\ bye"},
        {"controls", std::string("a\x01\x1b[0m\n\t\r\b\f\x7f", 11) + std::string(1, '\0') + "z"},
        {"two, three and four bytes",
         "86 \xC2\xB0"
         "C, 5 \xE2\x82\xAC, \xF0\x9D\x84\x9E"},
        {"a lone byte", "bad \xFF byte"},
        {"a cut sequence at the end", "euro \xE2\x82"},
        {"an overlong slash", "\xC0\xAF"},
        {"a surrogate", "\xED\xA0\x80 x"},
        {"E0 before a low byte", "\xE0\x80\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"a continuation alone", "\x80"},
        {"specials about the sixteenth byte",
         sixteen.substr(0, 15) + "\"" + sixteen + "\\" + sixteen.substr(0, 1) + "\x01"},
        {"a bad byte at the sixteenth", sixteen.substr(0, 15) + "\xFF" + sixteen + "\xC3\xA9"},
        {"long and plain", sixteen + sixteen + sixteen + "tail"},
    };
    // One object forms all the lines, so anything that one text leaves behind in it would show in
    // the next.
    reader::EntryJson json(Shown(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = json.ObjectOf(MakeEntry(kJan5, 50, "NetMgr", 0x10000, c.bytes));
        const auto parsed = nlohmann::json::parse(line);
        // `text` as the JSON library itself would have it.
        const std::string expected =
            nlohmann::json::parse(nlohmann::json(c.bytes).dump(
                                      -1, ' ', false, nlohmann::json::error_handler_t::replace))
                .get<std::string>();
        EXPECT_EQ(parsed.at("text"), expected);
        // The replacement changes a text only if some of it was invalid, so equality means that
        // the bytes were UTF-8 and need no second field.
        const bool utf8 = expected == c.bytes;
        ASSERT_EQ(parsed.contains("text_bytes"), !utf8);
        if (!utf8) {
            EXPECT_EQ(Base64Decoded(parsed.at("text_bytes")), c.bytes);
        }
        // JSON Lines has one object on each line, so a newline in a text has to be escaped.
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST(EntryJson, EveryFieldAndAModuleWithoutANameByItsId) {
    testing::ScopedTimeZone zone("Europe/Berlin");
    reader::Presentation how = Shown(2);
    // With UTC off, midnight UTC on 5 January has to read as 01:00 with the winter offset of
    // Berlin, while `epoch` stays the same.
    how.utc = false;
    reader::EntryJson json(how);
    const auto named =
        nlohmann::json::parse(json.ObjectOf(MakeEntry(kJan5, 100, "NetMgr", 0x10000, "a", 1)));
    EXPECT_EQ(named, nlohmann::json::parse(R"({"time":"2024-01-05T01:00:00+01:00",
        "epoch":1704412800,"level":100,"level_name":"Critical","module":"NetMgr",
        "module_id":65536,"folder":"gw2","day_file":"/logs/20240105.txt","text":"a"})"));
    // Every lookup fails here: the time is unknown, level 60 has no name, the module has only its
    // id, and there is no day file. The first two become null, the module becomes its id in hex,
    // and the last key is left out.
    Entry unnamed = MakeEntry(-1, 60, "invalid", 0x50000, "b");
    unnamed.dayFile = -1;
    const auto other = nlohmann::json::parse(json.ObjectOf(unnamed));
    EXPECT_TRUE(other.at("time").is_null());
    EXPECT_TRUE(other.at("level_name").is_null());
    EXPECT_EQ(other.at("module"), "0x50000");
    EXPECT_EQ(other.at("module_id"), 0x50000);
    EXPECT_FALSE(other.contains("day_file"));
    // Numbers of different lengths follow each other through the same object, with a step from 899
    // to 900 at the end, a zero in the tens place and a fall from ten digits to two. Digits kept
    // from the line before would show.
    for (const int64_t time :
         std::initializer_list<int64_t>{0, 7, 42, 100, 1704412899, 1704412900, 1704412805, 99}) {
        const auto line = nlohmann::json::parse(json.ObjectOf(MakeEntry(time, 50, "NetMgr", 1, "")));
        EXPECT_EQ(line.at("epoch"), time);
    }
    // A session's entries know no id: the plug-in's name stays.
    unnamed.moduleId.reset();
    EXPECT_EQ(nlohmann::json::parse(json.ObjectOf(unnamed)).at("module"), "invalid");
}

TEST(EntryPrinters, EachFormWithControlsBadBytesAndSeveralFolders) {
    // The second entry is of folder 1, which has no label in the one-folder cases; those forms
    // print no folder. The third has neither a known time nor a named level, so its level appears
    // as the number 60.
    const std::vector<Entry> entries = {
        MakeEntry(kJan5 + 8 * 3600, 100, "NetMgr", 0x10000,
                  "temp 86 \xC2\xB0"
                  "C"),
        MakeEntry(kJan5 + 8 * 3600 + 61, 25, "invalid", 0x50000, "bell\x07 esc\x1b]0 bad\xFF", 1),
        MakeEntry(-1, 60, "NetMgr", 0x10000, "no time"),
    };
    // Table and short-iso spell control characters out as \x07 or \x1b, so that a text cannot
    // steer the terminal, and leave other bytes alone, the invalid 0xFF included. Cat and raw
    // change nothing.
    const struct {
        const char* name;
        Format format;
        size_t folders;
        std::string expected;
    } cases[] = {
        {"table, one folder", Format::kTable, 1,
         "TIME (UTC)           LEVEL     MODULE   TEXT\n"
         "2024-01-05 08:00:00  Critical  NetMgr   temp 86 \xC2\xB0"
         "C\n"
         "2024-01-05 08:01:01  Verbose   0x50000  bell\\x07 esc\\x1b]0 bad\xFF\n"
         "(time unknown)       60        NetMgr   no time\n"},
        {"table, two folders", Format::kTable, 2,
         "TIME (UTC)           FOLDER  LEVEL     MODULE   TEXT\n"
         "2024-01-05 08:00:00  gw1     Critical  NetMgr   temp 86 \xC2\xB0"
         "C\n"
         "2024-01-05 08:01:01  gw2     Verbose   0x50000  bell\\x07 esc\\x1b]0 bad\xFF\n"
         "(time unknown)       gw1     60        NetMgr   no time\n"},
        {"short-iso, one folder", Format::kShortIso, 1,
         "2024-01-05T08:00:00+00:00 NetMgr Critical: temp 86 \xC2\xB0"
         "C\n"
         "2024-01-05T08:01:01+00:00 0x50000 Verbose: bell\\x07 esc\\x1b]0 bad\xFF\n"
         "(time unknown) NetMgr 60: no time\n"},
        {"short-iso, two folders", Format::kShortIso, 2,
         "2024-01-05T08:00:00+00:00 gw1 NetMgr Critical: temp 86 \xC2\xB0"
         "C\n"
         "2024-01-05T08:01:01+00:00 gw2 0x50000 Verbose: bell\\x07 esc\\x1b]0 bad\xFF\n"
         "(time unknown) gw1 NetMgr 60: no time\n"},
        {"cat: the texts as stored", Format::kCat, 2,
         "temp 86 \xC2\xB0"
         "C\nbell\x07 esc\x1b]0 bad\xFF\nno time\n"},
        {"raw: the lines as stored, each after its folder as grep names files",
         Format::kRaw, 2,
         "gw1:TM=..;TX=temp 86 \xC2\xB0"
         "C\ngw2:TM=..;TX=bell\x07 esc\x1b]0 bad\xFF\ngw1:TM=..;TX=no time\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Printed(c.format, c.folders, entries), c.expected) << c.name;
    }
    // Only the table says that it is empty; JSON Lines, checked at the end of this test, writes
    // nothing that a parser would trip over.
    EXPECT_EQ(Printed(Format::kTable, 1, {}), "No entries.\n");

    // Columns wider than anything else on a line.
    reader::Presentation wide = Shown(2);
    // Label 1, as the entry copied below is of folder 1.
    wide.folderLabels[1] = std::string(40000, 'f');
    wide.moduleNames.push_back(std::string(40000, 'm'));
    wide.levels.push_back({std::string(40000, 'l'), 7});
    Entry long_ = entries[1];
    // 0xC3 opens a two-byte sequence, and here none is completed, so all 40000 are invalid and
    // JSON has to replace each of them.
    long_.module = std::string(40000, '\xC3') + "x";
    long_.level = 7;
    char* bytes = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    // The three printers write to one stream in turn, not through Printed, which has no way to
    // take this Presentation.
    for (const Format format : {Format::kTable, Format::kShortIso, Format::kJsonl}) {
        auto printer = reader::MakeEntryPrinter(format, out, wide);
        printer->Print(long_);
        printer->Finish();
    }
    std::fclose(out);
    // A loose lower bound: each form has to print at least the 40000 bytes of a wide column, with
    // none of them cut short.
    EXPECT_GT(size, 3 * 40000u);
    std::free(bytes);
    EXPECT_EQ(Printed(Format::kJsonl, 1, {}), "");
}

TEST(EntryPrinters, ContextSeparatorsOnlyInTheFormsReadAsLines) {
    const std::vector<Entry> two = {MakeEntry(kJan5, 50, "NetMgr", 0x10000, "one"),
                                    MakeEntry(kJan5 + 1, 50, "NetMgr", 0x10000, "two")};
    EXPECT_EQ(Printed(Format::kCat, 1, two, true), "one\n--\ntwo\n");
    EXPECT_EQ(Printed(Format::kRaw, 1, two, true), "TM=..;TX=one\n--\nTM=..;TX=two\n");
    const std::string json = Printed(Format::kJsonl, 1, two, true);
    // Neither the texts nor the dates hold two hyphens in a row, so a match could only be a
    // separator, which would break parsing line by line.
    EXPECT_EQ(json.find("--"), std::string::npos) << json;
}

TEST(EntryPrinters, ALargeOutputComesOutWholeAndInOrder) {
    // Beyond what a printer holds before it writes, with a text longer than that.
    std::vector<Entry> entries;
    std::string expected;
    // The expected lines come from the same JSON code, so this test is about lost, doubled or
    // reordered output and not about the form of a line.
    reader::EntryJson json(Shown(1));
    for (int i = 0; i < 3000; ++i) {
        const std::string text =
            i == 1500 ? std::string(200000, 'x') : "entry " + std::to_string(i);
        entries.push_back(MakeEntry(kJan5 + i, 50, "NetMgr", 0x10000, text));
        expected += json.ObjectOf(entries.back()) + "\n";
    }
    EXPECT_EQ(Printed(Format::kJsonl, 1, entries), expected);
}

TEST(Stats, CountsEntriesOutOfOrderAndNamesAModuleWithoutANameByItsId) {
    testing::ScopedTimeZone zone("UTC0");
    reader::Stats stats(reader::Bucket::kHour, true);
    // Hours 8, 9, 8 again, an unknown time: the merge of folders goes back in time.
    for (const int64_t time : std::initializer_list<int64_t>{kJan5 + 8 * 3600, kJan5 + 9 * 3600 + 5,
                                                             kJan5 + 8 * 3600 + 59, -1}) {
        stats.Add(MakeEntry(time, 100, "invalid", 0x50000, "x"));
    }
    stats.Add(MakeEntry(kJan5 + 9 * 3600, 25, "NetMgr", 0x10000, "y"));
    // Five entries but two buckets: the return to hour 8 adds to the bucket already there, and the
    // unknown time counts in the total without a bucket.
    ASSERT_EQ(stats.buckets().size(), 2u);
    // The counts run from the highest level down: two entries at level 100 here, and in the next
    // hour one at 100 and one at 25.
    EXPECT_EQ(stats.buckets().at(kJan5 + 8 * 3600), (reader::LevelCounts{2, 0, 0, 0}));
    EXPECT_EQ(stats.buckets().at(kJan5 + 9 * 3600), (reader::LevelCounts{1, 0, 0, 1}));
    EXPECT_EQ(stats.total(), 5u);

    char* bytes = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    stats.PrintJsonLines(out);
    reader::Stats::Chart chart;
    stats.PrintChart(out, chart);
    std::fclose(out);
    const std::string text(bytes, size);
    std::free(bytes);
    // 327680 is 0x50000. The 4 includes the entry of unknown time, which no bucket shows.
    EXPECT_NE(text.find(R"("module":"0x50000","module_id":327680,"entries":4)"), std::string::npos)
        << text;
    // The name column is as wide as "NetMgr (0x10000)", 16 characters, so the 7 of the bare id are
    // padded before the count.
    EXPECT_NE(text.find("  0x50000           4"), std::string::npos) << text;
    EXPECT_NE(text.find("  NetMgr (0x10000)  1"), std::string::npos) << text;
    EXPECT_EQ(text.find("invalid"), std::string::npos) << text;
}

TEST(Stats, DatesCountedApartAndMergedCountAsAllAtOnce) {
    testing::ScopedTimeZone zone("UTC0");
    // Prints to a string, so that the comparison also covers the counts by module and the order of
    // the lines.
    const auto printed = [](const reader::Stats& stats) {
        char* bytes = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&bytes, &size);
        stats.PrintJsonLines(out);
        std::fclose(out);
        const std::string text(bytes, size);
        std::free(bytes);
        return text;
    };
    reader::Stats whole(reader::Bucket::kHour, true), merged(reader::Bucket::kHour, true);
    std::vector<reader::Stats> dates(3, reader::Stats(reader::Bucket::kHour, true));
    for (int i = 0; i < 300; ++i) {
        // The same hour on two dates, a module on one date only, an unknown time.
        const int64_t time = i % 50 == 0 ? -1 : kJan5 + (i % 3) * 86400 + (i % 7) * 3600;
        const Entry entry = MakeEntry(time, 25 * (i % 5), i % 3 == 2 ? "Pump" : "NetMgr",
                                      i % 3 == 2 ? 0x50000 : 0x10000, "x");
        whole.Add(entry);
        dates[static_cast<size_t>(i % 3)].Add(entry);
    }
    // Goes in before the merge, so that Merge has to add to counts that exist: the first date has
    // entries in the same hour, of the same module.
    merged.Add(MakeEntry(kJan5 + 3600, 50, "NetMgr", 0x10000, "before"));
    whole.Add(MakeEntry(kJan5 + 3600, 50, "NetMgr", 0x10000, "before"));
    for (const reader::Stats& date : dates) merged.Merge(date);
    // Goes in after the merge, into that hour again, to show that a merged Stats still counts
    // correctly; both totals end at 302.
    merged.Add(MakeEntry(kJan5 + 3600 + 5, 75, "NetMgr", 0x10000, "after"));
    whole.Add(MakeEntry(kJan5 + 3600 + 5, 75, "NetMgr", 0x10000, "after"));
    EXPECT_EQ(merged.total(), whole.total());
    EXPECT_EQ(merged.buckets(), whole.buckets());
    EXPECT_EQ(printed(merged), printed(whole));
}

}  // namespace
}  // namespace logpi
