// Write: its statuses, the message document, plain texts and the day change.
#include "logging/write_request.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/plugin_state.h"
#include "tests/logging_fixture.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::IoCall;
using testing::LocalTime;
using Names = std::vector<std::string>;
using namespace std::string_literals;

constexpr uint32_t kSender = 0x30000;
// Put into the result before each call, so that a word the entry point leaves alone differs from
// one it sets to 0.
constexpr uint32_t kUntouched = 0xA5A5A5A5;

// The request points at the caller's bytes and copies nothing, so the text must outlive it.
LogRequest Request(uint32_t type, std::string_view text, uint32_t sender = kSender) {
    LogRequest request{};
    request.length = static_cast<uint32_t>(text.size());
    request.text = text.data();
    request.moduleId = sender;
    request.typeFlags = type;
    return request;
}

class WriteTest : public testing::LoggingTest {
  protected:
    void SetUp() override {
        OpenToday();
        // The hook goes in after the file is opened, so listings_ leaves out any listing done by
        // the opening. A test that sets its own fault replaces it and stops the count.
        env_.fault = [this](IoCall call, const std::string&) {
            if (call == IoCall::kList) ++listings_;
            return 0;
        };
    }

    // Calls the entry point, as the core does.
    int32_t Write(LogRequest request) {
        result_ = CallResult{};
        result_.statusC = static_cast<int32_t>(kUntouched);
        result_.count = kUntouched;
        return ::Write(&request, &result_);
    }

    // Lines after the "Opened log file" line of today's file.
    Names Written() {
        Names lines = Lines(log_.fileName());
        lines.erase(lines.begin());
        return lines;
    }

    CallResult result_{};
    int listings_ = 0;
};

TEST_F(WriteTest, StatusAndCountWords) {
    LogRequest read = Request(LOGPI_TYPE_TEXT, "text");
    read.readFlag = 1;
    // A read request is refused before retention and before the count word is touched; the closed
    // log at the end of the test also gives -4 but sets the count to 0.
    EXPECT_EQ(Write(read), -4);
    EXPECT_EQ(result_.statusC, -4);
    EXPECT_EQ(result_.count, kUntouched);
    EXPECT_EQ(listings_, 0);

    const char* nothing = nullptr;
    LogRequest nullText = Request(LOGPI_TYPE_TEXT, "text");
    nullText.text = nothing;
    // Empty, null, untyped and malformed requests leave no line, yet are acknowledged with 0 and
    // still run retention once each.
    const LogRequest served[] = {Request(LOGPI_TYPE_TEXT, ""), nullText, Request(0, "text"),
                                 Request(LOGPI_TYPE_XML, "<Tuka><log_msg>unclosed</Tuka>"),
                                 Request(LOGPI_TYPE_XML, "not xml at all")};
    for (const LogRequest& request : served) {
        listings_ = 0;
        EXPECT_EQ(Write(request), 0);
        EXPECT_EQ(result_.statusC, 0);
        EXPECT_EQ(result_.count, 0u);
        EXPECT_EQ(listings_, 1);  // retention ran
    }
    EXPECT_TRUE(Written().empty());

    log_.CloseDayFile();
    EXPECT_EQ(Write(Request(LOGPI_TYPE_TEXT, "text")), -4);
    EXPECT_EQ(result_.statusC, -4);
    EXPECT_EQ(result_.count, 0u);
}

// A new day's file that cannot be opened (too many open files, a full disk)
// costs the messages of that moment, not the rest of the day.
TEST_F(WriteTest, AFailedDayChangeIsTriedAgainByTheNextWrite) {
    // One day on, from noon on 5 January to noon on 6 January, so the next Write has to change
    // files.
    env_.now += 86400;
    env_.fault = [](IoCall call, const std::string&) { return call == IoCall::kOpen ? EMFILE : 0; };
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Write(Request(LOGPI_TYPE_TEXT, "lost")), -4);
        EXPECT_EQ(result_.statusC, -4);
        EXPECT_EQ(result_.count, 0u);
        // The old day's file is closed and not used as a fallback, so IsOpen stays false until an
        // opening succeeds.
        EXPECT_FALSE(log_.IsOpen());
    }
    env_.fault = nullptr;
    EXPECT_EQ(Write(Request(LOGPI_TYPE_TEXT, "stored again")), 0);
    EXPECT_EQ(Lines("20240106.txt"),
              (Names{"TM=12:00:00;LV=25;PI=80000;TX=Opened log file 20240106.txt.",
                     "TM=12:00:00;LV=50;PI=30000;TX=stored again"}));

    // After Close, nothing reopens it.
    CallResult closed{};
    ::Close(nullptr, &closed);
    EXPECT_EQ(Write(Request(LOGPI_TYPE_TEXT, "after close")), -4);
}

// A message that does not reach the file is not acknowledged.
TEST_F(WriteTest, AWriteWhoseLineIsLostReportsIt) {
    env_.fault = [](IoCall call, const std::string&) {
        return call == IoCall::kWrite ? ENOSPC : 0;
    };
    EXPECT_EQ(Write(Request(LOGPI_TYPE_TEXT, "lost")), -4);
    EXPECT_EQ(result_.count, 0u);
    EXPECT_EQ(Write(Request(LOGPI_TYPE_XML, "<log_msg>lost too</log_msg>")), -4);
    env_.fault = nullptr;
    EXPECT_EQ(Write(Request(LOGPI_TYPE_TEXT, "stored")), 0);
    // Below the threshold nothing is to be written, and nothing failed.
    state_.settings.logThreshhold = 60;
    // Level 25 is below the threshold of 60, so no line is due; the status of 0 tells this
    // filtering apart from a lost line.
    EXPECT_EQ(Write(Request(LOGPI_TYPE_XML, "<log_msg level=\"25\">filtered</log_msg>")), 0);
}

TEST_F(WriteTest, MessageDocuments) {
    // The Time attribute sets the time shown on the line, not the file: this message from 4
    // January is written to the file of 5 January as 23:59:59.
    const int32_t yesterdayLate = static_cast<int32_t>(LocalTime(2024, 1, 4, 23, 59, 59));
    const std::string late = std::to_string(yesterdayLate);
    struct Case {
        std::string document;
        Names lines;
    };
    // Level is read as a leading number: 12abc gives 12, a blank before -7 is skipped, and abc
    // falls back to 50. Attribute names are case-sensitive, so Level and time are ignored, and a
    // Time of 0 gives the current time. log_msg elements count inside Tuka or at the top level,
    // but not beside a Tuka. Blank messages give no line, line breaks with their indentation
    // shrink to one space, and a semicolon, which separates the fields of a line, becomes a hyphen
    // even when written as a character reference.
    const Case cases[] = {
        {"<Tuka><log_msg level=\"75\">disk full</log_msg></Tuka>",
         {"TM=12:00:00;LV=75;PI=30000;TX=disk full"}},
        {"<?xml version=\"1.0\"?><Tuka Delta=\"0\"><log_msg>a</log_msg><other>x</other>"
         "<!-- note --><log_msg level=\"100\">b</log_msg>text<log_msg>c</log_msg></Tuka>",
         {"TM=12:00:00;LV=50;PI=30000;TX=a", "TM=12:00:00;LV=100;PI=30000;TX=b",
          "TM=12:00:00;LV=50;PI=30000;TX=c"}},
        {"<Tuka><log_msg level=\"abc\">1</log_msg><log_msg level=\"12abc\">2</log_msg>"
         "<log_msg Level=\"75\">3</log_msg><log_msg level=\" -7\">4</log_msg></Tuka>",
         {"TM=12:00:00;LV=50;PI=30000;TX=1", "TM=12:00:00;LV=12;PI=30000;TX=2",
          "TM=12:00:00;LV=50;PI=30000;TX=3", "TM=12:00:00;LV=-7;PI=30000;TX=4"}},
        {"<Tuka><log_msg Time=\"0\">1</log_msg><log_msg Time=\"" + late +
             "\">2</log_msg><log_msg time=\"" + late + "\">3</log_msg></Tuka>",
         {"TM=12:00:00;LV=50;PI=30000;TX=1", "TM=23:59:59;LV=50;PI=30000;TX=2",
          "TM=12:00:00;LV=50;PI=30000;TX=3"}},
        {"<Tuka><log_msg>a</log_msg><log_msg/><log_msg>  \n </log_msg><log_msg>b</log_msg></Tuka>",
         {"TM=12:00:00;LV=50;PI=30000;TX=a", "TM=12:00:00;LV=50;PI=30000;TX=b"}},
        {"<log_msg>top</log_msg><log_msg>level</log_msg>",
         {"TM=12:00:00;LV=50;PI=30000;TX=top", "TM=12:00:00;LV=50;PI=30000;TX=level"}},
        {"<Tuka/><log_msg>beside</log_msg>", {}},
        {"<Tuka><log_msg>\n    spread over\n    two lines\n  </log_msg></Tuka>",
         {"TM=12:00:00;LV=50;PI=30000;TX=spread over two lines"}},
        {"<Tuka><log_msg><![CDATA[a;b  <c>]]></log_msg><log_msg>x &amp; y&#59;</log_msg></Tuka>",
         {"TM=12:00:00;LV=50;PI=30000;TX=a-b  <c>", "TM=12:00:00;LV=50;PI=30000;TX=x & y-"}},
        {"<Tuka><log_msg>Gr\xc3\xb6\xc3\x9f"
         "e</log_msg></Tuka>",
         {"TM=12:00:00;LV=50;PI=30000;TX=Gr\xc3\xb6\xc3\x9f"
          "e"}},
    };
    for (const Case& c : cases) {
        // The cases share one day file, so the lines already there are counted first and dropped
        // from the comparison.
        const size_t before = Written().size();
        EXPECT_EQ(Write(Request(LOGPI_TYPE_XML, c.document)), 0);
        Names lines = Written();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(lines, c.lines) << c.document;
    }
}

TEST_F(WriteTest, BothTypeBitsMeanXml) {
    Write(Request(LOGPI_TYPE_XML | LOGPI_TYPE_TEXT, "<log_msg>xml</log_msg>"));
    EXPECT_EQ(Written(), Names{"TM=12:00:00;LV=50;PI=30000;TX=xml"});
}

TEST_F(WriteTest, PlainTexts) {
    state_.settings.defaultLevel = 50;
    env_.now = LocalTime(2024, 1, 5, 9, 5, 3);
    Write(Request(LOGPI_TYPE_TEXT, "disk full"));
    // Exactly `length` bytes: no zero byte needed after them, and one inside is kept.
    const std::string buffer = "abc\0def;ghi"s;
    // The first 8 bytes end with the semicolon, so ghi stays out and the line reads abc, a zero
    // byte, def and a hyphen.
    Write(Request(LOGPI_TYPE_TEXT, std::string_view(buffer.data(), 8)));
    const std::string terminated = "first\nsecond\0hidden"s;
    LogRequest upToZero = Request(LOGPI_TYPE_TEXT, terminated);
    // A length of all ones means that the text runs to its zero byte, so hidden is dropped.
    upToZero.length = 0xFFFFFFFF;
    Write(upToZero);
    EXPECT_EQ(Written(), (Names{"TM=09:05:03;LV=50;PI=30000;TX=disk full",
                                "TM=09:05:03;LV=50;PI=30000;TX=abc\0def-"s,
                                "TM=09:05:03;LV=50;PI=30000;TX=first second"}));
}

TEST_F(WriteTest, XmlUpToTheZeroByte) {
    LogRequest request = Request(LOGPI_TYPE_XML, "<log_msg>one</log_msg>");
    request.length = 0xFFFFFFFF;
    Write(request);
    // The parser stops at the first zero byte within the length too.
    const std::string withZero = "<log_msg>two</log_msg>\0<log_msg>three</log_msg>"s;
    // Here the length is exact and covers both messages, yet only the first is written; a plain
    // text keeps its inner zero byte and what follows.
    Write(Request(LOGPI_TYPE_XML, withZero));
    EXPECT_EQ(Written(),
              (Names{"TM=12:00:00;LV=50;PI=30000;TX=one", "TM=12:00:00;LV=50;PI=30000;TX=two"}));
}

TEST_F(WriteTest, FirstWriteAfterMidnightGoesToTheNewDay) {
    // An age of 0 keeps no earlier day, so the day change also removes the file that holds the
    // first message.
    state_.settings.maximumLogAge = 0;
    env_.now = LocalTime(2024, 1, 5, 23, 59, 58);
    Write(Request(LOGPI_TYPE_TEXT, "before"));
    env_.now = LocalTime(2024, 1, 6, 0, 0, 5);
    Write(Request(LOGPI_TYPE_TEXT, "after"));
    EXPECT_EQ(log_.fileName(), "20240106.txt");
    // The order shows that the new file is opened first, the purge is logged in it, and the
    // message follows.
    EXPECT_EQ(Lines("20240106.txt"),
              (Names{"TM=00:00:05;LV=25;PI=80000;TX=Opened log file 20240106.txt.",
                     "TM=00:00:05;LV=25;PI=80000;TX=Purging log file 20240105.txt.",
                     "TM=00:00:05;LV=50;PI=30000;TX=after"}));
    EXPECT_FALSE(testing::FileExists(Path("20240105.txt")));
}

}  // namespace
}  // namespace logpi
