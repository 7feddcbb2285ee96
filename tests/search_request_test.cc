// Which Read requests are served, which are ignored, and what Read reports.
#include "search/search_request.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/scoped_state.h"
#include "tests/search_fixture.h"

namespace logpi {
namespace {

using testing::Document;
using testing::Entry;
using testing::Line;

// Hand-built LogRequests go through the entry point Read, and two outcomes are compared: the
// fields left in the CallResult and the documents the recording core received. A request that
// cannot be served yields -4; one that is malformed or not meant for this module yields 0 and no
// document; a good one yields 0, the matching entries if there are any, and a closing empty
// document. Read takes no state argument, so the fixture makes its own state the current one for
// the length of a test.
constexpr int32_t kJan5 = 1704412800;  // 2024-01-05 00:00:00 UTC

class SearchRequestTest : public testing::SearchTest {
  protected:
    // The request borrows the caller's bytes through a pointer and a length, so the text must
    // outlive the call to Read. Zeroing the whole record first gives the fields not set here a
    // known value.
    LogRequest Request(std::string_view text, uint8_t readFlag = 1) {
        LogRequest request;
        std::memset(&request, 0, sizeof request);
        request.readFlag = readFlag;
        request.length = static_cast<uint32_t>(text.size());
        request.text = text.data();
        request.moduleId = 0x30000;
        request.typeFlags = LOGPI_TYPE_XML;
        return request;
    }
    // Calls the entry point Read on a result whose fields all hold a marker value.
    int32_t Read(LogRequest request, CallResult* result) {
        // Filling with 0x5A lets a test tell a field that Read left alone from one it set to zero.
        std::memset(result, 0x5A, sizeof *result);
        return ::Read(&request, result);
    }

    // As a member of the derived class it is destroyed before the fixture's state, so the current
    // state never refers to a dead object.
    testing::ScopedCurrentState current_{state};
};

TEST_F(SearchRequestTest, EveryRequestGetsItsStatusAndOnlyWellFormedOnesAnAnswer) {
    // The range covers 5 January 2024 to its last second, 1704412800 + 86399. No day file exists
    // in this test, so an answered request produces a single empty document.
    const std::string range = " Start=\"1704412800\" End=\"1704499199\"";
    // The rows that are answered have Tuka as the root, spelt in that case, with Type, Start and
    // End, and a direct child Logs whose ID reads as 524288. A leading blank or trailing letters
    // in the ID do no harm, but the same number in hexadecimal is not accepted. Type may be 7 and
    // Level may be unreadable, whereas an unreadable Start drops the request.
    const struct {
        std::string text;
        bool answered;
    } cases[] = {
        {"<Tuka Type=\"0\"" + range + "><Logs ID=\"524288\" Level=\"50\"/></Tuka>", true},
        {"<Tuka Type=\"0\"" + range + "><Logs ID=\"524288\"/></Tuka>", true},
        {"<Tuka Type=\"7\"" + range + "><Other/><Logs ID=\"524288abc\"/><Logs/></Tuka>", true},
        {"<?xml version=\"1.0\"?><Tuka Type=\"0\"" + range +
             "><Logs ID=\" 524288\" TargetPluginID=\"x\" Level=\"y\"/></Tuka>",
         true},
        {"<Tuka Type=\"0\"" + range + "><Logs ID=\"524288\"/>", false},
        {"not xml at all", false},
        {"<Other Type=\"0\"" + range + "><Logs ID=\"524288\"/></Other>", false},
        {"<Tuka" + range + "><Logs ID=\"524288\"/></Tuka>", false},
        {"<Tuka Type=\"0\" End=\"1704499199\"><Logs ID=\"524288\"/></Tuka>", false},
        {"<Tuka Type=\"0\" Start=\"1704412800\"><Logs ID=\"524288\"/></Tuka>", false},
        {"<Tuka Type=\"0\" Start=\"abc\" End=\"1704499199\"><Logs ID=\"524288\"/></Tuka>", false},
        {"<Tuka Type=\"0\"" + range + "/>", false},
        {"<Tuka Type=\"0\"" + range + "><Other><Logs ID=\"524288\"/></Other></Tuka>", false},
        {"<Tuka Type=\"0\"" + range + "><Logs/></Tuka>", false},
        {"<Tuka Type=\"0\"" + range + "><Logs ID=\"0x80000\"/></Tuka>", false},
        {"<Tuka Type=\"0\"" + range + "><Logs ID=\"524289\"/></Tuka>", false},
        {"<tuka Type=\"0\"" + range + "><Logs ID=\"524288\"/></tuka>", false},
    };
    for (const auto& c : cases) {
        core.ClearMessages();
        CallResult result;
        EXPECT_EQ(Read(Request(c.text), &result), 0) << c.text;
        // Ignored requests report success as well, so the recorded documents are what separates
        // them from answered ones. The other three fields must still hold the marker.
        EXPECT_EQ(result.statusC, 0);
        EXPECT_EQ(result.statusA, 0x5A5A5A5A);
        EXPECT_EQ(result.statusB, 0x5A5A5A5A);
        EXPECT_EQ(result.count, 0x5A5A5A5Au);
        EXPECT_EQ(Texts(),
                  c.answered ? std::vector<std::string>{Document()} : std::vector<std::string>{})
            << c.text;
    }
}

TEST_F(SearchRequestTest, UnservableRequestsAreNotSupported) {
    const std::string text =
        "<Tuka Type=\"0\" Start=\"0\" End=\"2147483647\"><Logs ID=\"524288\"/></Tuka>";
    LogRequest request = Request(text, 0);
    CallResult result;
    EXPECT_EQ(Read(request, &result), -4);
    EXPECT_EQ(result.statusC, -4);
    EXPECT_EQ(result.statusB, 0x5A5A5A5A);

    request = Request(text);
    // The pointer is still good here and the length is zero; the next case has the length and no
    // pointer.
    request.length = 0;
    EXPECT_EQ(Read(request, &result), -4);
    request = Request(text);
    request.text = nullptr;
    EXPECT_EQ(Read(request, &result), -4);

    // The request itself is well-formed; without an open day file the state cannot serve it.
    state.log.CloseDayFile();
    EXPECT_EQ(Read(Request(text), &result), -4);
    EXPECT_EQ(result.statusC, -4);
    // Messages are not cleared within this test, so this speaks for all four calls above.
    EXPECT_TRUE(core.messages().empty());
}

TEST_F(SearchRequestTest, TheRequestNamesRangeLevelAndDestination) {
    // Each unwanted line fails one condition only. The range runs from 01:00:00 to 02:59:59, so
    // "verbose" lies inside it but its level 25 is below 50, and "error" has the level but comes
    // one second too late.
    DayFile("20240105.txt", Line(1, 0, 0, 25, 0x80000, "verbose") +
                                Line(2, 0, 0, 50, 0x80000, "warning") +
                                Line(3, 0, 0, 75, 0x80000, "error"));
    // Only `length` bytes are the request; what follows is not part of it.
    const std::string text = "<Tuka Type=\"0\" Start=\"" + std::to_string(kJan5 + 3600) +
                             "\" End=\"" + std::to_string(kJan5 + 3 * 3600 - 1) +
                             "\"><Logs ID=\"524288\" TargetPluginID=\"1\" Level=\"50\"/></Tuka>" +
                             "<unclosed";
    LogRequest request = Request(text);
    // Nine bytes is exactly "<unclosed"; with them the text would no longer be well-formed.
    request.length -= 9;
    // The value differs from TargetPluginID="1" to show that answers go to the requesting module
    // and not to the one the attribute names.
    request.moduleId = 0x12345;
    CallResult result;
    EXPECT_EQ(Read(request, &result), 0);
    // The second message is the empty document that closes the answer.
    ASSERT_EQ(core.messages().size(), 2u);
    EXPECT_EQ(core.messages()[0].text, Document(Entry("LogPI", 50, kJan5 + 7200, "warning")));
    EXPECT_EQ(core.messages()[0].record.destinationId, 0x12345u);
    EXPECT_EQ(core.messages()[1].record.destinationId, 0x12345u);
}

}  // namespace
}  // namespace logpi
