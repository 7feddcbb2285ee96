// The log line: its format, the threshold, the time, the bytes of the text,
// and what a translation catalogue may change.
#include "logging/log_line.h"

#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/translation.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "logging/message_format.h"
#include "plugin/plugin_state.h"
#include "tests/logging_fixture.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::LocalTime;
using testing::LoggingTest;

using namespace std::string_literals;

// Sets the clock fields and leaves the date at zero. Nothing normalizes the result, so hours such
// as -1 or 100 reach the formatter as given.
std::tm At(int hour, int minute, int second) {
    std::tm local{};
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    return local;
}

TEST(FormatLogLine, FieldsAndText) {
    struct Case {
        std::tm local;
        int32_t level;
        uint32_t moduleId;
        std::string text;
        std::string line;
    };
    // In the text a semicolon becomes "-" and a line feed becomes a space, while tabs and carriage
    // returns stay. "a;b;c" therefore comes out as "a-b-c". The module is lower-case hexadecimal
    // without padding: 0x1F gives "1f".
    const Case cases[] = {
        {At(9, 5, 3), 50, 0x80000, "Starting Log Manager 8.2.2.108683.",
         "TM=09:05:03;LV=50;PI=80000;TX=Starting Log Manager 8.2.2.108683.\n"},
        {At(0, 0, 0), 25, 0x1F, "a;b;c", "TM=00:00:00;LV=25;PI=1f;TX=a-b-c\n"},
        {At(23, 59, 59), -5, 0, ";;", "TM=23:59:59;LV=-5;PI=0;TX=--\n"},
        {At(12, 0, 0), INT32_MIN, 0xFFFFFFFF, "x", "TM=12:00:00;LV=-2147483648;PI=ffffffff;TX=x\n"},
        // A line feed would start a line that the search cannot read.
        {At(1, 2, 3), 100, 0x30000, "line one\nline two\ttab\r\n",
         "TM=01:02:03;LV=100;PI=30000;TX=line one line two\ttab\r \n"},
        // Invalid UTF-8, a NUL byte and a "%s" go out as they are.
        {At(1, 2, 3), 75, 0x30000, "\xff\xfe\0%s%n\xc3"s,
         "TM=01:02:03;LV=75;PI=30000;TX=\xff\xfe\0%s%n\xc3\n"s},
    };
    for (const Case& c : cases) {
        // Starts non-empty to show that the line is appended and that what the caller had in the
        // string survives.
        std::string out = "kept";
        FormatLogLine(&out, kLogLineFormat, c.local, c.level, c.moduleId, c.text);
        EXPECT_EQ(out, "kept" + c.line);
    }
}

// The untranslated format has a writer of its own; it must write what the
// formatter makes of the same format, for fields of any range.
TEST(FormatLogLine, TheOwnFormatWritesWhatTheFormatterWrites) {
    // Two digits are a minimum width, not a limit: hour 100 takes three digits and second 1234
    // takes four. A writer that put out exactly two characters per field would pass the ordinary
    // rows and fail these.
    const struct {
        std::tm local;
        int32_t level;
        uint32_t moduleId;
        std::string text;
    } cases[] = {
        {At(9, 5, 3), 50, 0x80000, "plain"},
        {At(0, 0, 0), 0, 0, ""},
        {At(99, 99, 99), INT32_MAX, 0xFFFFFFFF, ";\n;\n"},
        {At(23, 59, 60), INT32_MIN, 0x10, "leap second"},
        {At(-1, 0, 0), -1, 1, "hour before the day"},
        {At(100, 5, 5), 7, 2, "three-digit hour"},
        {At(1, -5, 1234), 7, 2, "odd minute and second"},
    };
    for (const auto& c : cases) {
        std::string own = "kept", formatted = "kept";
        FormatLogLine(&own, kLogLineFormat, c.local, c.level, c.moduleId, c.text);
        // The arguments stand in the order of the format's conversions: three clock fields, level,
        // module, text.
        FormatArgument args[6];
        args[0].number = c.local.tm_hour;
        args[1].number = c.local.tm_min;
        args[2].number = c.local.tm_sec;
        args[3].number = c.level;
        args[4].number = c.moduleId;
        args[5].text = c.text;
        // Asks the formatter for the replacement of semicolons and line feeds that FormatLogLine
        // applies to the text; without it the row ";\n;\n" would differ.
        args[5].lineField = true;
        AppendFormatted(&formatted, kLogLineFormat, args, 6);
        EXPECT_EQ(own, formatted) << c.text;
    }
}

// Stands in for the day file: records each call.
class RecordingFile final : public WritableFile {
  public:
    // The list is borrowed from the test, which reads it after the calls. All operations report
    // success, so the log sees a file that does not fail.
    explicit RecordingFile(std::vector<std::string>* calls) : calls_(calls) {}
    bool Append(std::string_view bytes) override {
        // Copies the bytes, as the view is good for the duration of the call at most.
        calls_->push_back("append " + std::string(bytes));
        return true;
    }
    bool Flush() override {
        calls_->push_back("flush");
        return true;
    }
    bool Sync() override {
        calls_->push_back("sync");
        return true;
    }
    bool Close() override {
        calls_->push_back("close");
        return true;
    }

  private:
    std::vector<std::string>* calls_;
};

class WriteLogLineTest : public LoggingTest {
  protected:
    void SetUp() override {
        // Has to be in place before OpenToday, so that the day file opened there is already a
        // recording one.
        env_.appendFile = [this](const std::string&) {
            return std::make_unique<RecordingFile>(&calls_);
        };
        OpenToday();
        // Opening the day writes a line of its own. Clearing the list makes index 0 the first call
        // of the test.
        calls_.clear();
    }
    std::vector<std::string> calls_;
};

// A line goes out as one append, its line feed included, and is flushed before the next one
// starts.
TEST_F(WriteLogLineTest, OneAppendAndOneFlushPerLine) {
    log_.WriteLogLine(0x30000, 50, 0, "first");
    log_.WriteLogLine(0x30000, 50, 0, "second");
    EXPECT_EQ(calls_,
              (std::vector<std::string>{"append TM=12:00:00;LV=50;PI=30000;TX=first\n", "flush",
                                        "append TM=12:00:00;LV=50;PI=30000;TX=second\n", "flush"}));
}

// Read as unsigned, -5 is 4294967291 and passes a threshold of 1, while a threshold of -1 is the
// highest there is and stops level 100. An INT32_MIN threshold is 2147483648, one more than
// INT32_MAX, so that row is refused as well. Equal values are written.
TEST_F(WriteLogLineTest, ThresholdComparesAsUnsigned) {
    struct Case {
        int32_t threshold;
        int32_t level;
        bool written;
    };
    const Case cases[] = {
        {1, 0, false},  {1, 1, true},     {0, 0, true},     {0, INT32_MIN, true},
        {1, -5, true},  {100, 99, false}, {100, 100, true}, {-1, 100, false},
        {-1, -1, true}, {-2, -1, true},   {50, -1, true},   {INT32_MIN, INT32_MAX, false},
    };
    for (const Case& c : cases) {
        calls_.clear();
        // Changed between writes without reopening the file: the threshold is looked up for each
        // line.
        state_.settings.logThreshhold = c.threshold;
        log_.WriteLogLine(0x30000, c.level, 0, "text");
        // A written line makes two calls, the append and the flush; a refused one makes none, so
        // nothing is flushed for it either.
        EXPECT_EQ(calls_.size(), c.written ? 2u : 0u)
            << "threshold " << c.threshold << " level " << c.level;
    }
}

// Level 100 passes the threshold rows above, so here it is the empty text that stops the line.
TEST_F(WriteLogLineTest, EmptyTextWritesNothingAtAnyLevel) {
    log_.WriteLogLine(0x30000, 100, 0, "");
    EXPECT_TRUE(calls_.empty());
}

TEST_F(WriteLogLineTest, TimestampIsTheLocalTimeOfDayAndZeroIsNow) {
    // Noon plus three hours, four minutes and five seconds. WriteLogLine takes a time of 0 as this
    // clock's present.
    env_.now = 1704456000 + 3 * 3600 + 4 * 60 + 5;  // 15:04:05 UTC
    log_.WriteLogLine(1, 50, 0, "now");
    // 23:59:59 on the day before: stored with its own time of day.
    log_.WriteLogLine(1, 50, static_cast<int32_t>(LocalTime(2024, 1, 4, 23, 59, 59)), "late");
    {
        // The zone is consulted at each write. Berlin is one hour ahead of UTC in January, so the
        // same moment reads 16:04:05.
        testing::ScopedTimeZone berlin("Europe/Berlin");
        log_.WriteLogLine(1, 50, 0, "berlin");
    }
    // The appends stand at the even indexes, with a flush after each.
    EXPECT_EQ(calls_[0], "append TM=15:04:05;LV=50;PI=1;TX=now\n");
    EXPECT_EQ(calls_[2], "append TM=23:59:59;LV=50;PI=1;TX=late\n");
    EXPECT_EQ(calls_[4], "append TM=16:04:05;LV=50;PI=1;TX=berlin\n");
}

// OpenToday is not called here. A write drops its line and does not open the day file by itself.
TEST_F(LoggingTest, WithoutAnOpenFileNothingHappens) {
    log_.WriteLogLine(0x30000, 100, 0, "lost");
    EXPECT_FALSE(log_.IsOpen());
}

TEST_F(LoggingTest, BytesReachTheFileUnchanged) {
    OpenToday();
    // The literal is split before "e" because that letter is a hexadecimal digit and would be
    // drawn into the escape \x9f. The s suffix keeps the zero byte and what follows it.
    const std::string text =
        "Gr\xc3\xb6\xc3\x9f"
        "e \xff\xc0\0 end\r"s;
    log_.WriteLogLine(0x30000, 50, 0, text);
    const std::vector<std::string> lines = Lines("20240105.txt");
    // The first line is the one written on opening; the second is the test's.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "TM=12:00:00;LV=50;PI=30000;TX=" + text);
}

// A write that fails half-way (a full disk) damages its own line only: the
// lines after it are whole again once the disk has room.
TEST_F(LoggingTest, AFailedWriteDamagesOnlyItsOwnLine) {
    OpenToday();
    bool failNext = false;
    // The hook returns an errno value, with 0 letting the call go ahead. It clears failNext
    // itself, so one write fails and the next goes through.
    env_.fault = [&failNext](testing::IoCall call, const std::string&) {
        if (call != testing::IoCall::kWrite || !failNext) return 0;
        failNext = false;
        return ENOSPC;
    };
    log_.WriteLogLine(0x30000, 50, 0, "before");
    failNext = true;
    log_.WriteLogLine(0x30000, 50, 0, "cut short by the full disk");
    log_.WriteLogLine(0x30000, 50, 0, "after");
    log_.WriteLogLine(0x30000, 50, 0, "and on");
    const std::vector<std::string> lines = Lines("20240105.txt");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "TM=12:00:00;LV=50;PI=30000;TX=before");
    // The full line has 57 bytes with its line feed; 28 of them, half rounded down, reached the
    // file. The fragment has no line feed, yet "after" stands on a line of its own, so the log has
    // to end the broken line before it writes the next.
    EXPECT_EQ(lines[2], "TM=12:00:00;LV=50;PI=30000;T");
    EXPECT_EQ(lines[3], "TM=12:00:00;LV=50;PI=30000;TX=after");
    EXPECT_EQ(lines[4], "TM=12:00:00;LV=50;PI=30000;TX=and on");
}

// A translation may change the words but must keep the conversions: same number, order, flags,
// width and length. "%2d" for "%02d" is refused, and so are "%ld", a positional "%1$02d", an
// additional "%n" and a lone "%" at the end. "%%" prints a percent sign and takes no argument, so
// it may be added freely.
TEST(SameConversions, OnlyTheOriginalsConversionsInItsOrder) {
    const char* original = "TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n";
    struct Case {
        const char* translation;
        bool accepted;
    };
    const Case cases[] = {
        {"TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n", true},
        {"Zeit %02d.%02d.%02d Stufe %d Modul %x: %s 100%%\n", true},
        {"TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s%s\n", false},
        {"TM=%02d:%02d:%02d;LV=%d;PI=%x\n", false},
        {"TM=%02d:%02d:%02d;LV=%x;PI=%d;TX=%s\n", false},
        {"TM=%2d:%02d:%02d;LV=%d;PI=%x;TX=%s\n", false},
        {"TM=%02d:%02d:%02d;LV=%ld;PI=%x;TX=%s\n", false},
        {"TM=%1$02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n", false},
        {"TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n%", false},
        {"TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n%n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameConversions(c.translation, original), c.accepted) << c.translation;
    }
    // An original without conversions accepts a translation that has none either, whatever its
    // words.
    EXPECT_TRUE(SameConversions("Stopping.", "Stopping Log Manager."));
    EXPECT_TRUE(SameConversions("100%% done", "Stopping Log Manager."));
    EXPECT_FALSE(SameConversions("Stop %s", "Stopping Log Manager."));
}

TEST(AppendFormatted, NumbersPaddingAndPercent) {
    FormatArgument args[4];
    args[0].number = 7;
    args[1].number = -7;
    args[2].number = 0xabc;
    // lineField is not set here, so the semicolon stays, unlike in a log line.
    args[3].text = "a;b";
    std::string out;
    AppendFormatted(&out, "[%02d|%03d|%x|%s|%%|%5d]", args, 4);
    // The width counts the sign: -7 in "%03d" gives "-07". "%%" uses up no argument. For "%5d" no
    // argument is left, and it appears in the output as it was written.
    EXPECT_EQ(out, "[07|-07|abc|a;b|%|%5d]");
}

// A gettext catalogue in memory: the header entry and the given pairs.
std::string Catalogue(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The entry with the empty original is the catalogue's header; it declares the encoding of the
    // translations.
    std::vector<std::pair<std::string, std::string>> entries = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"}};
    entries.insert(entries.end(), pairs.begin(), pairs.end());
    const uint32_t count = static_cast<uint32_t>(entries.size());
    // The seven header words take 28 bytes. Each table then has eight bytes per entry, a length
    // and an offset. With one pair besides the header entry, the originals' table is at 28, the
    // translations' at 44 and the strings begin at 60.
    const uint32_t originals = 28;
    const uint32_t translations = originals + 8 * count;
    std::string strings;
    std::vector<uint32_t> table;
    uint32_t offset = translations + 8 * count;
    // The first pass writes the originals, the second the translations, so both tables lie back to
    // back in one vector, as the header's offsets expect.
    for (int side = 0; side < 2; ++side) {
        for (const auto& entry : entries) {
            const std::string& text = side == 0 ? entry.first : entry.second;
            // The length leaves out the terminating zero, which is stored all the same. Offsets
            // count from the start of the catalogue, not of the strings.
            table.push_back(static_cast<uint32_t>(text.size()));
            table.push_back(offset + static_cast<uint32_t>(strings.size()));
            strings += text;
            strings += '\0';
        }
    }
    // The magic number of a gettext catalogue comes first, then revision 0. The last two words
    // declare a hash table of size zero. All words go out in the machine's own byte order, which a
    // reader can tell from the magic number.
    const uint32_t header[7] = {0x950412de, 0, count, originals, translations, 0, 0};
    std::string mo(reinterpret_cast<const char*>(header), sizeof header);
    mo.append(reinterpret_cast<const char*>(table.data()), table.size() * 4);
    return mo + strings;
}

class MemoryLoader final : public wxTranslationsLoader {
  public:
    explicit MemoryLoader(std::string mo) : mo_(std::move(mo)) {}
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override {
        // The buffer refers to mo_ without copying it; as a member, mo_ keeps the bytes in place
        // beyond this call.
        return wxMsgCatalog::CreateFromData(
            wxScopedCharBuffer::CreateNonOwned(mo_.data(), mo_.size()), domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override {
        wxArrayString languages;
        // The same language that Install selects.
        languages.Add("de");
        return languages;
    }

  private:
    std::string mo_;
};

// Builds on the recording day file, so a translated format can be checked in the exact bytes
// appended.
class CatalogueTest : public WriteLogLineTest {
  protected:
    void Install(const std::vector<std::pair<std::string, std::string>>& pairs) {
        auto* translations = new wxTranslations;
        // The translations object takes ownership of the loader, and wxTranslations::Set takes
        // ownership of the object and deletes the one before it. Install can therefore be called
        // repeatedly in one test.
        translations->SetLoader(new MemoryLoader(Catalogue(pairs)));
        translations->SetLanguage("de");
        ASSERT_TRUE(translations->AddCatalog("logpi"));
        wxTranslations::Set(translations);
    }
    // The current translations are global to the process; left in place, they would change the
    // lines of later tests.
    void TearDown() override { wxTranslations::Set(nullptr); }
};

TEST_F(CatalogueTest, ASafeTranslationIsUsedAndAnUnsafeOneIsNot) {
    // Has to equal the untranslated format byte for byte, since it is the key under which the
    // catalogue is searched.
    const std::string format = "TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n";
    Install({{format, "Zeit=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n"}});
    log_.WriteLogLine(1, 50, 0, "a");
    // Here numbers would be taken for string pointers and "%n" would write to memory. The
    // conversions differ from the original's, so the line comes out in the untranslated format.
    Install({{format, "TM=%s;LV=%s%s%s%n;TX=%s\n"}});
    log_.WriteLogLine(1, 50, 0, "b");
    wxTranslations::Set(nullptr);
    log_.WriteLogLine(1, 50, 0, "c");
    // Three lines with an append and a flush each. The catalogue changes between them while the
    // file stays open, so the format is looked up anew for each line.
    ASSERT_EQ(calls_.size(), 6u);
    EXPECT_EQ(calls_[0], "append Zeit=12:00:00;LV=50;PI=1;TX=a\n");
    EXPECT_EQ(calls_[2], "append TM=12:00:00;LV=50;PI=1;TX=b\n");
    EXPECT_EQ(calls_[4], "append TM=12:00:00;LV=50;PI=1;TX=c\n");
}

}  // namespace
}  // namespace logpi
