// What a message that rsyslog hands to ingest becomes in the store, and how
// its line is taken back from omprog's transport.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "host/store/received_message.h"
#include "host/store/transported_line.h"

namespace logpi::store {
namespace {

// Null when the message became another kind of row. The pointer leads into the message, so the
// message has to be a variable that outlives it, not a temporary.
const EntryRow* AsEntry(const ReceivedMessage& message) { return std::get_if<EntryRow>(&message); }

// Returns the number itself, so nothing points into the local message afterwards; 0 stands for a
// line that gave no entry.
uint64_t OffsetOf(const std::string& line) {
    const ReceivedMessage message = ReadMessage(line);
    return AsEntry(message) != nullptr ? AsEntry(message)->offset : 0;
}

// The element's own fields win over the header: PRI 131 is 16 * 8 + 3, and severity 3 would give
// level 75, but lv= says -3. The other element, other@1, is passed over.
TEST(ReceivedMessage, AnEntryOfADeviceIsItsRowAsTheForwarderMeantIt) {
    const ReceivedMessage message = ReadMessage(
        "<131>1 2027-01-03T00:30:00.123456+01:00 gw1 10001 - - [other@1 x=\"y\"][logpi@32473 "
        "day=\"20270102\" tm=\"23:59:59\" lv=\"-3\" pi=\"10001\" off=\"18446744073709551615\" "
        "fid=\"a\\\"b\\\\c\\]d\\x\" at=\"7\"] text [with] \"all\"");
    const EntryRow* row = AsEntry(message);
    // The reason is fetched only when the assertion fails; std::get would throw for a message that
    // is an entry.
    ASSERT_NE(row, nullptr) << std::get<RejectRow>(message).reason;
    EXPECT_EQ(row->device, "gw1");
    EXPECT_EQ(row->day, 20820) << "2027-01-02, from day=, not from the header";
    EXPECT_EQ(row->file, "a\"b\\c]d\\x") << "\\\", \\\\ and \\] undone, another backslash kept";
    // The largest 64-bit unsigned value, so a signed parse would lose it.
    EXPECT_EQ(row->offset, 18446744073709551615u);
    EXPECT_EQ(row->start, 7u);
    // 00:30 at +01:00 is 23:30 UTC the day before; the fraction is dropped, and the offset is kept
    // apart in seconds.
    EXPECT_EQ(row->instant, 1798932600u) << "2027-01-02T23:30:00Z";
    EXPECT_EQ(row->utcOffset, 3600);
    EXPECT_EQ(row->level, -3);
    // pi= is hexadecimal without a prefix: "10001" is 0x10001, not ten thousand and one.
    EXPECT_EQ(row->moduleId, 0x10001u);
    EXPECT_EQ(row->moduleName, "") << "an APP-NAME that is the id names nothing";
    EXPECT_EQ(row->text, "text [with] \"all\"");
}

TEST(ReceivedMessage, AnotherSendersMessageIsStoredWithWhatItsHeaderSays) {
    const std::string line = "<15>1 2027-01-03T10:00:00Z host - - - - ";
    const ReceivedMessage message = ReadMessage(line);
    const EntryRow* row = AsEntry(message);
    ASSERT_NE(row, nullptr);
    // PRI 15 is 1 * 8 + 7, and severity 7 maps to level 0.
    EXPECT_EQ(row->level, 0) << "debug";
    EXPECT_EQ(row->moduleName, "");
    EXPECT_EQ(row->moduleId, 0u);
    EXPECT_EQ(row->text, "");
    EXPECT_EQ(row->file, "");
    // Its key is the message's: sent again, the same; another, another.
    EXPECT_EQ(OffsetOf(line), row->offset);
    // Without an off= to go by, the offset is derived from the message, so a repeated line gets
    // the same key and one more character gives a different one.
    EXPECT_NE(OffsetOf(line + "x"), row->offset);
}

TEST(ReceivedMessage, SeveritiesMapBackToTheLevelsTheyCameFrom) {
    // Indexed by severity. Several severities share a level: 0 to 2 all give 100, and 5 and 6 both
    // give 25.
    const int32_t levels[] = {100, 100, 100, 75, 50, 25, 25, 0};
    for (int severity = 0; severity < 8; ++severity) {
        EXPECT_EQ(LevelOfSeverity(severity), levels[severity]) << severity;
    }
}

TEST(ReceivedMessage, ALineThatIsNoMessageIsARejectWithWhy) {
    struct Case {
        const char* line;
        const char* reason;
    };
    // Some lines miss by little: the highest PRI is 191 (23 * 8 + 7), 2027 is no leap year,
    // "+1:00" lacks an hour digit, and the value of bytes= exceeds 64 bits. The last four are well
    // formed, but a field of their element is missing or unreadable.
    const std::vector<Case> cases = {
        {"", "no <PRI>"},
        {"<192>1 2027-01-03T10:00:00Z h a p m - t", "no <PRI>"},
        {"<13>2 2027-01-03T10:00:00Z h a p m - t", "not RFC 5424"},
        {"<13>1 2027-02-29T10:00:00Z h a p m - t", "timestamp"},
        {"<13>1 2027-01-03T10:00:00+1:00 h a p m - t", "timestamp"},
        {"<13>1 2027-01-03T10:00:00Z h a p", "HOSTNAME"},
        {"<13>1 2027-01-03T10:00:00Z h a p m [x@1 k=\"v] t", "value without its end"},
        {"<13>1 2027-01-03T10:00:00Z h a p m [x@1 k=v] t", "=\"value\""},
        {"<13>1 2027-01-03T10:00:00Z h a p m -t", "no space"},
        {"<13>1 2027-01-03T10:00:00Z h a p m [logpi@32473 day=\"20270103\" lv=\"1\" pi=\"1\"] t",
         "without off"},
        {"<13>1 2027-01-03T10:00:00Z h a p m [logpi@32473 day=\"20270103\" lv=\"1\" pi=\"g\" "
         "off=\"1\"] t",
         "pi is no hexadecimal"},
        {"<13>1 2027-01-03T10:00:00Z h a p gap [logpigap@32473 day=\"20270103\" from=\"1\" "
         "to=\"2\"] t",
         "without file"},
        {"<13>1 2027-01-03T10:00:00Z h a p manifest [logpimanifest@32473 day=\"20270103\" "
         "fid=\"1\" entries=\"1\" bytes=\"99999999999999999999\" hash=\"0\"] t",
         "bytes is no number"},
    };
    for (const Case& c : cases) {
        const ReceivedMessage message = ReadMessage(c.line);
        const RejectRow* reject = std::get_if<RejectRow>(&message);
        ASSERT_NE(reject, nullptr) << c.line;
        EXPECT_NE(reject->reason.find(c.reason), std::string::npos) << c.line << ": " << reject->reason;
        // The reject keeps the whole line unchanged, whichever part of it was at fault.
        EXPECT_EQ(reject->raw, c.line);
    }
}

TEST(TransportedLine, EscapesAreUndoneAndTheTemplatesLineFeedLeftOut) {
    struct Case {
        std::string line, message;
    };
    // In these literals a doubled backslash is one character of the line. Escapes are read from
    // left to right, so an escaped backslash followed by n stays a backslash and an n. Unknown
    // escapes and a lone backslash at the end are kept, and only one final line feed is dropped:
    // "two" with two of them keeps the first.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"a\\nb\\n", "a\nb"},
        {"back\\\\slash\\\\n\\n", "back\\slash\\n"},
        {"kept \\t \\", "kept \\t \\"},
        {"two\\n\\n", "two\n"},
    };
    // One scratch string serves all calls, so what a case leaves in it must not show in the next;
    // each result is compared before the next call.
    std::string scratch;
    for (const Case& c : cases) EXPECT_EQ(MessageOfLine(c.line, &scratch), c.message) << c.line;
}

}  // namespace
}  // namespace logpi::store
