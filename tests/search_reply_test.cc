// Result documents byte for byte, and how they travel to the requester.
#include "search/search_reply.h"

#include <gtest/gtest.h>

#include "base/core_channel.h"
#include "tests/search_fixture.h"

namespace logpi {
namespace {

using testing::Document;

// Each test drives a SearchReply by hand against the recording core: BeginDocument puts the header
// in reply.text, AddEntry appends one escaped element per call, and SendDocument closes the
// document, sends it and leaves the header ready for the next one. Because that text is carried
// between sends, a test may send again without calling BeginDocument, and neither an accepted nor
// a refused document may leave entries behind.
class SearchReplyTest : public testing::SearchTest {};

TEST_F(SearchReplyTest, TheClosingDocumentIsTheHeaderAndTrailerAlone) {
    SearchReply reply(state.core, 0x30000);
    BeginDocument(reply);
    EXPECT_TRUE(SendDocument(reply));
    ASSERT_EQ(core.messages().size(), 1u);
    const host::RecordedMessage& sent = core.messages()[0];
    EXPECT_EQ(sent.text,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
              "<Tuka><Logs ID=\"524288\"></Logs></Tuka>");
    // The header is 80 bytes and the trailer 14, which gives 94; the record must announce the same
    // length as the captured text.
    EXPECT_EQ(sent.text.size(), 94u);
    EXPECT_EQ(sent.record.length, 94u);
    EXPECT_EQ(sent.record.sourceId, 0x80000u);
    EXPECT_EQ(sent.record.destinationId, 0x30000u);
    EXPECT_EQ(sent.record.messageClass, 0x40u);
    EXPECT_EQ(sent.record.typeFlags, 0x4000010u);
    // The next document starts from the header again.
    EXPECT_EQ(reply.text, Document().substr(0, 80));
}

// Strings holding a zero byte are built with an explicit length, since a plain literal would end
// there. In that row six input bytes grow to 19: the ampersand takes five, each of three angle
// brackets four, and x and the zero byte stay as they are.
TEST_F(SearchReplyTest, EntriesCarryNameLevelTimeAndEscapedBytes) {
    const struct {
        std::string name;
        int32_t level;
        int32_t time;
        std::string text;
        std::string entry;
    } cases[] = {
        {"LogPI", 50, 1704445503, "Starting Log Manager 8.2.2.108683.",
         "<LogPI Level=\"50\" Time=\"1704445503\">Starting Log Manager 8.2.2.108683.</LogPI>"},
        {"invalid", -3, -1, "a < b & c > d",
         "<invalid Level=\"-3\" Time=\"-1\">a &lt; b &amp; c &gt; d</invalid>"},
        {"LogPI", 0, 0, "", "<LogPI Level=\"0\" Time=\"0\"></LogPI>"},
        {"LogPI", -2147483647 - 1, 2147483647, "&&<<",
         "<LogPI Level=\"-2147483648\" Time=\"2147483647\">&amp;&amp;&lt;&lt;</LogPI>"},
        // Escapes at both ends, side by side and around a zero byte.
        {"LogPI", 5, 6, std::string(">&x\0<>", 6),
         "<LogPI Level=\"5\" Time=\"6\">" + std::string("&gt;&amp;x\0&lt;&gt;", 19) +
             "</LogPI>"},
        // Quotes, apostrophes, control bytes and invalid UTF-8 pass unchanged.
        {"LogPI", 1, 2, std::string("\"'\t\x01\xff\xc3(\xe2\x82", 9),
         "<LogPI Level=\"1\" Time=\"2\">" + std::string("\"'\t\x01\xff\xc3(\xe2\x82", 9) +
             "</LogPI>"},
    };
    for (const auto& c : cases) {
        core.ClearMessages();
        SearchReply reply(state.core, 7);
        BeginDocument(reply);
        AddEntry(reply, c.name, c.level, c.time, c.text);
        EXPECT_TRUE(SendDocument(reply));
        ASSERT_EQ(core.messages().size(), 1u);
        EXPECT_EQ(core.messages()[0].text, Document(c.entry)) << c.entry;
    }
}

TEST_F(SearchReplyTest, OnlyTheReplyStatusDecidesAcceptance) {
    SearchReply reply(state.core, 7);
    BeginDocument(reply);
    AddEntry(reply, "LogPI", 1, 1, "dropped with the refused document");
    // The count so far is the number of the next message, so this verdict hits the send below. Its
    // second value is the reply status: -1 there refuses the document although the first value is
    // 0.
    core.Refuse(core.messageCount() + 0, {0, -1});
    EXPECT_FALSE(SendDocument(reply));
    // A refused document is not carried into the next one.
    EXPECT_EQ(reply.text, Document().substr(0, 80));

    // The reverse pair: a failing -9 beside a reply status of 0 still counts as accepted.
    core.judge = [](const host::RecordedMessage&) { return host::CoreVerdict{-9, 0}; };
    EXPECT_TRUE(SendDocument(reply));
    EXPECT_EQ(core.messages().back().text, Document());

    // The reply was built before this assignment, so the send can fail here only if the reply
    // looks at state.core itself and not at a copy.
    state.core = CoreChannel();
    EXPECT_FALSE(SendDocument(reply));
}

}  // namespace
}  // namespace logpi
