// Day files as a crash, a full disk or another program may leave them. The
// search ends, and finds every intact line exactly once.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "plugin/open_close.h"
#include "plugin/plugin_state.h"
#include "search/search_request.h"
#include "tests/reliability_support.h"
#include "tests/scoped_state.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reliability::FreshResult;

// The number gives both the time and the text: 3725 becomes TM=01:02:05 with the text "intact
// 3725". The time wraps after 86400 lines, but the text stays unique, and the counting relies on
// the text.
std::string Intact(int number) {
    char line[80];
    std::snprintf(line, sizeof line, "TM=%02d:%02d:%02d;LV=50;PI=30000;TX=intact %d\n",
                  number / 3600 % 24, number / 60 % 60, number % 60, number);
    return line;
}

struct Damage {
    const char* name;
    // A std::string, because several cases hold zero bytes, at which a C string would end.
    std::string content;
    int intactLines;  // "intact 0" to "intact n-1" each stand whole in the content
};

void PrintTo(const Damage& value, std::ostream* out) { *out << value.name; }

std::vector<Damage> Damages() {
    std::string boundary;
    // Once the loop ends, n is the number of lines written and serves as the expected count. Lines
    // are 39 to 42 bytes long, so each of the three multiples of 65536 inside the content falls in
    // the middle of a line: "intact 1586" fills bytes 65502 to 65543, across the first one.
    int n = 0;
    while (boundary.size() < 3 * 65536 + 100) boundary += Intact(n++);
    // Well formed apart from its length. Its text does not start with "intact", so the counts
    // neither demand nor forbid it in the answer.
    const std::string longLine = "TM=01:00:00;LV=50;PI=30000;TX=" + std::string(70000, 'L') + "\n";
    // Each number is the exact total of "intact" texts the answer must hold. In NulRunBeforeALine
    // no line feed parts the zeros from "intact 1", yet that line counts, which makes 3. The cut
    // "trunc" line is not counted, and a search that shows it does not fail the test.
    return {
        {"NulRunBetweenLines", Intact(0) + std::string(5000, '\0') + "\n" + Intact(1), 2},
        {"NulRunBeforeALine", Intact(0) + std::string(100, '\0') + Intact(1) + Intact(2), 3},
        {"NulRunAtTheEnd", Intact(0) + Intact(1) + std::string(70000, '\0'), 2},
        // The text ends at the zero byte; the rest of the line is not shown.
        {"NulInsideAText",
         Intact(0) + "TM=00:00:01;LV=50;PI=30000;TX=intact 1" + std::string(1, '\0') +
             "the rest\n" + Intact(2),
         3},
        {"TruncatedLastLine", Intact(0) + Intact(1) + "TM=10:00:00;LV=50;PI=30000;TX=trunc", 2},
        {"LineOver64KiB", Intact(0) + longLine + Intact(1) + longLine + longLine + Intact(2), 3},
        {"LineOver64KiBAtTheEnd", Intact(0) + Intact(1) + std::string(200000, 'L'), 2},
        {"LinesAcrossBlockBoundaries", boundary, n},
        {"OnlyALineFeed", "\n", 0},
        {"Empty", "", 0},
    };
}

class ReliabilityDamagedDayFile : public ::testing::TestWithParam<Damage> {
  protected:
    void SetUp() override {
        // Noon on 5 January makes 20240105.txt the open day file, so the damaged file of 4 January
        // is one the plug-in is not writing to.
        env_.now = testing::LocalTime(2024, 1, 5, 12);
        state_ = std::make_unique<PluginState>(env_, &host::CoreRecorder::Callback);
        LoadSettings(state_->settings, env_);
        CallResult result = FreshResult();
        ASSERT_EQ(testing::CallOpen(*state_, &result), 0);
        // Drops whatever was recorded during the open, so that core_ holds nothing but the answer
        // to the search.
        core_.ClearMessages();
    }
    void TearDown() override {
        // GoogleTest runs this even when an assertion in SetUp failed, so the result of the close
        // is left unchecked.
        CallResult result = FreshResult();
        testing::CallClose(*state_, &result);
        core_.ClearMessages();
    }

    // Searches 4 January; every document of the answer, joined.
    std::string Search(int32_t* status) {
        const std::string text = reliability::SearchRequest(
            testing::LocalTime(2024, 1, 4), testing::LocalTime(2024, 1, 4, 23, 59, 59));
        LogRequest request = reliability::MakeRequest(true, 0x30000, LOGPI_TYPE_XML, text);
        CallResult result = FreshResult();
        *status = testing::CallRead(*state_, &request, &result);
        // Joining the documents lets a count span the whole answer: a line returned in two
        // different documents counts as 2.
        std::string all;
        for (const auto& document : core_.texts()) all += document;
        return all;
    }

    // Members are destroyed in reverse order: state_ goes first, while the environment it was
    // built with, the recorder, the time zone and the scratch directory still exist. Keep state_
    // last.
    testing::ScratchDirectory scratch_;
    testing::ScopedTimeZone zone_{"UTC0"};
    testing::TestEnv env_;
    host::CoreRecorder core_;
    std::unique_ptr<PluginState> state_;
};

TEST_P(ReliabilityDamagedDayFile, EveryIntactLineIsFoundOnce) {
    const Damage& damage = GetParam();
    testing::WriteFile(scratch_ / "logs/20240104.txt", damage.content);
    int32_t status = -1;
    const std::string answer = Search(&status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(core_.texts().empty());
    EXPECT_EQ(core_.texts().back(), reliability::kClosingDocument);
    for (int i = 0; i < damage.intactLines; ++i) {
        // The brackets around the text keep "intact 1" from also matching "intact 10".
        EXPECT_EQ(reliability::CountOf(answer, ">intact " + std::to_string(i) + "<"), 1u)
            << "intact " << i;
    }
    // With each expected line already found once, an equal total means that no other "intact" text
    // is in the answer.
    EXPECT_EQ(reliability::CountOf(answer, ">intact "), static_cast<size_t>(damage.intactLines));
    // A core's parser ends a document at a zero byte.
    EXPECT_EQ(answer.find('\0'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Damages, ReliabilityDamagedDayFile, ::testing::ValuesIn(Damages()),
                         [](const auto& param) { return std::string(param.param.name); });

// A TEST_F on a parameterized class runs once and has no parameter, so neither this test nor the
// next may call GetParam or use a Damage.
TEST_F(ReliabilityDamagedDayFile, FilesDeletedDuringTheSearch) {
    std::string content;
    for (int i = 0; content.size() < 4 * 65536; ++i) content += Intact(i);
    for (const char* name : {"20240103.txt", "20240104.txt"}) {
        testing::WriteFile(scratch_ / "logs/" + name, content);
    }
    int deleted = 0;
    // Counts messages, not files: both files go at the first message, and later ones merely raise
    // the number. The last check of the test therefore proves that the deletion took place while
    // the search was answering.
    core_.onMessage = [&](const host::RecordedMessage&) {
        if (deleted++ == 0) {
            std::remove((scratch_ / "logs/20240103.txt").c_str());
            std::remove((scratch_ / "logs/20240104.txt").c_str());
        }
    };
    const std::string text = reliability::SearchRequest(testing::LocalTime(2024, 1, 3),
                                                        testing::LocalTime(2024, 1, 4, 23, 59, 59));
    LogRequest request = reliability::MakeRequest(true, 0x30000, LOGPI_TYPE_XML, text);
    CallResult result = FreshResult();
    // The search must still succeed and close its answer. The lines are not counted, because how
    // many stay readable depends on which file was open when both were removed.
    EXPECT_EQ(testing::CallRead(*state_, &request, &result), 0);
    ASSERT_FALSE(core_.texts().empty());
    EXPECT_EQ(core_.texts().back(), reliability::kClosingDocument);
    EXPECT_GT(deleted, 0);
}

// Another program appends to the day file while it is searched: the lines
// that were there are found once each, and the search still ends.
TEST_F(ReliabilityDamagedDayFile, FileGrowingDuringTheSearch) {
    std::string content;
    int lines = 0;
    while (content.size() < 4 * 65536) content += Intact(lines++);
    const std::string path = scratch_ / "logs/20240104.txt";
    testing::WriteFile(path, content);
    int grown = 0;
    // The file grows with each message, so a search that read on to the current end of the file
    // could feed itself for ever. Opening and closing the file inside the callback puts the new
    // lines on disk before the search goes on.
    core_.onMessage = [&](const host::RecordedMessage&) {
        std::FILE* file = std::fopen(path.c_str(), "ab");
        ASSERT_NE(file, nullptr);
        // The numbering runs on across messages, 0 to 19 at the first and 20 to 39 at the second,
        // so each appended line is unique. Their time of 23:00:00 lies inside the searched range
        // and after the other lines, so the order by time holds.
        for (int i = 0; i < 20; ++i, ++grown) {
            std::fprintf(file, "TM=23:00:00;LV=50;PI=30000;TX=grown %d\n", grown);
        }
        std::fclose(file);
    };
    int32_t status = -1;
    const std::string answer = Search(&status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(core_.texts().empty());
    EXPECT_EQ(core_.texts().back(), reliability::kClosingDocument);
    EXPECT_GT(grown, 0);
    for (int i = 0; i < lines; ++i) {
        EXPECT_EQ(reliability::CountOf(answer, ">intact " + std::to_string(i) + "<"), 1u)
            << "intact " << i;
    }
    for (int i = 0; i < grown; ++i) {
        // Whether an appended line is seen depends on timing, so zero and one are both right; two
        // would mean that a part of the file was read twice.
        EXPECT_LE(reliability::CountOf(answer, ">grown " + std::to_string(i) + "<"), 1u)
            << "grown " << i;
    }
}

}  // namespace
}  // namespace logpi
