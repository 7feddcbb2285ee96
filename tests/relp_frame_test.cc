// The RELP frames the forwarder writes, and its reading of what a collector
// sends back: whole frames, frames cut anywhere, and bytes that are no frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/forward/relp_frame.h"

namespace logpi::forward {
namespace {

using ::testing::HasSubstr;

// The tables below are built around this limit: a data length of 64 is the largest read, and 65 is
// refused. Changing it means changing those rows too.
constexpr size_t kLimit = 64;

// With no `frame` given the fields land in a local that is dropped on return, for callers that
// look at the status and size alone.
FrameParse Parse(const std::string& bytes, RelpFrame* frame = nullptr) {
    RelpFrame ignored;
    return ParseRelpFrame(bytes, kLimit, frame != nullptr ? frame : &ignored);
}

// Both frames go into one string, which shows that the second call appends and does not replace.
// The first data is 9 bytes long; the empty data gives a 0 with the line feed right behind it.
TEST(RelpFrame, IsWrittenWithItsLengthAndASpaceOnlyBeforeData) {
    std::string out;
    AppendRelpFrame(7, "syslog", "<13>1 - x", &out);
    AppendRelpFrame(kMaxRelpTxnr, "close", "", &out);
    EXPECT_EQ(out, "7 syslog 9 <13>1 - x\n999999999 close 0\n");
}

// Each row is a whole frame with the fields expected from it. The size counts the final line feed:
// "12 rsp 6 200 OK\n" is 16 bytes, 9 of header, 6 of data and 1 of trailer.
TEST(RelpFrame, AWholeFrameIsReadAndEveryCutOfItWaitsForTheRest) {
    const struct {
        const char* name;
        std::string bytes;
        uint32_t txnr;
        const char* command;
        std::string data;
    } table[] = {
        {"an acknowledgement", "12 rsp 6 200 OK\n", 12, "rsp", "200 OK"},
        {"the open answer, lines in its data",
         "1 rsp 47 200 OK\nrelp_version=0\ncommands=syslog\nrelp_soft\n", 1, "rsp",
         "200 OK\nrelp_version=0\ncommands=syslog\nrelp_soft"},
        {"data that ends in a line feed", "3 rsp 4 200\n\n", 3, "rsp", "200\n"},
        {"no data", "0 serverclose 0\n", 0, "serverclose", ""},
        {"the largest transaction number", "999999999 rsp 3 200\n", kMaxRelpTxnr, "rsp", "200"},
        {"numbers of nine digits, leading zeros", "000000007 rsp 000000003 200\n", 7, "rsp", "200"},
        {"a command of 32 letters", "2 " + std::string(32, 'Z') + " 0\n", 2,
         "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", ""},
        {"data of the largest length", "5 rsp 64 " + std::string(64, 'x') + "\n", 5, "rsp",
         std::string(64, 'x')},
        {"data of any bytes", std::string("4 rsp 5 \0\xff \r\n\n", 14), 4, "rsp",
         std::string("\0\xff \r\n", 5)},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        RelpFrame frame;
        const FrameParse whole = Parse(row.bytes, &frame);
        // The fields are worth comparing only when a frame was read, so a row that fails here ends
        // the test.
        ASSERT_EQ(whole.status, FrameStatus::kFrame);
        EXPECT_EQ(whole.size, row.bytes.size());
        EXPECT_EQ(frame.txnr, row.txnr);
        EXPECT_EQ(frame.command, row.command);
        EXPECT_EQ(frame.data, row.data);
        // What follows is the next frame's: neither read nor judged.
        for (const std::string& next : {std::string("2 rsp 3 200\n"), std::string("garbage")}) {
            // The size must stay that of the first frame, since it tells a reader where the next
            // one begins.
            const FrameParse followed = Parse(row.bytes + next);
            EXPECT_EQ(followed.status, FrameStatus::kFrame);
            EXPECT_EQ(followed.size, row.bytes.size());
        }
        // The cuts run from no bytes at all to one byte short. In "3 rsp 4 200\n\n" the cut after
        // 12 bytes already ends in a line feed, but that one is the fourth byte of data, so the
        // parser must still wait for the trailer.
        for (size_t cut = 0; cut < row.bytes.size(); ++cut) {
            EXPECT_EQ(Parse(row.bytes.substr(0, cut)).status, FrameStatus::kIncomplete)
                << "cut after " << cut << " bytes";
        }
    }
}

// The 42 bytes of data end in a line feed of their own, so the frame ends in two. Only the length
// tells which is data and which the trailer.
TEST(RelpFrame, AFrameWrittenIsReadBack) {
    std::string out;
    AppendRelpFrame(42, "syslog", "<134>1 2026-12-26T03:42:23+01:00 gw-7 a b\n", &out);
    RelpFrame frame;
    const FrameParse parse = Parse(out, &frame);
    ASSERT_EQ(parse.status, FrameStatus::kFrame);
    EXPECT_EQ(parse.size, out.size());
    EXPECT_EQ(frame.txnr, 42u);
    EXPECT_EQ(frame.command, "syslog");
    EXPECT_EQ(frame.data, "<134>1 2026-12-26T03:42:23+01:00 gw-7 a b\n");
}

// A wrong byte must be refused as soon as it arrives, not when the frame is complete. "1 rsp 65"
// is refused at its 8th byte: up to "1 rsp 6" the length could still fit, and the 5 takes it past
// 64. With "1 rsp 5 200\n2 rsp", the data takes bytes 9 to 13, and the space at 14 stands where
// the line feed must be.
TEST(RelpFrame, BytesThatAreNoFrameAreRefusedAtTheFirstByteNoFrameHas) {
    const struct {
        const char* name;
        std::string bytes;
        size_t refusedAt;  // the length of the shortest cut refused
        const char* problem;
    } table[] = {
        // The transaction number.
        {"no transaction number", " rsp 3 200\n", 1, "transaction number"},
        {"a transaction number with a letter", "1a rsp 3 200\n", 2, "transaction number"},
        {"a negative transaction number", "-1 rsp 3 200\n", 1, "transaction number"},
        {"a transaction number of ten digits", "1000000000 rsp 3 200\n", 10, "transaction number"},
        {"a transaction number of ten digits, all but one zeros", "0000000001 rsp 3 200\n", 10,
         "transaction number"},
        // The command.
        {"no command", "1  3 200\n", 3, "command"},
        {"a command with a digit", "1 r5p 3 200\n", 4, "command"},
        {"a command with a line feed", "1 rsp\n 3 200\n", 6, "command"},
        {"a command with a zero byte", std::string("1 rs\0 3 200\n", 12), 5, "command"},
        {"a command of 33 letters", "1 " + std::string(33, 'a') + " 3 200\n", 35, "command"},
        // The data length.
        {"no data length", "1 rsp  200\n", 7, "data length"},
        {"a data length with a letter", "1 rsp 3x 200\n", 8, "data length"},
        {"a negative data length", "1 rsp -3 200\n", 7, "data length"},
        {"a data length of ten digits, all but one zeros", "1 rsp 0000000003 200\n", 16,
         "data length"},
        {"a data length one beyond the limit", "1 rsp 65 " + std::string(65, 'x') + "\n", 8,
         "limit"},
        {"a data length far beyond the limit", "1 rsp 99999999999999999999 200\n", 8, "limit"},
        {"a data length short of the data", "1 rsp 2 200\n", 11, "line feed"},
        {"a data length beyond the data, the next frame behind", "1 rsp 5 200\n2 rsp 3 200\n", 14,
         "line feed"},
        // The separators and the trailer.
        {"no space before the data", "1 rsp 3\n200\n", 8, "space"},
        {"data behind a length of zero", "1 rsp 0 200\n", 8, "line feed"},
        {"a space behind a length of zero", "1 rsp 0 \n", 8, "line feed"},
        {"a carriage return before the trailer", "1 rsp 3 200\r\n", 12, "line feed"},
        {"no trailer", "1 rsp 3 200 2 rsp 3 200\n", 12, "line feed"},
        // Another protocol.
        {"a web server's answer", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", 1,
         "transaction number"},
        {"a TLS alert to a plain client", std::string("\x15\x03\x03\x00\x02\x02\x28", 7), 1,
         "transaction number"},
        {"a number and a line feed", "200\n", 4, "transaction number"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // The last cut is the whole text. Once refused, a longer cut must be refused as well: more
        // bytes cannot mend a wrong one.
        for (size_t cut = 0; cut <= row.bytes.size(); ++cut) {
            const FrameParse parse = Parse(row.bytes.substr(0, cut));
            if (cut < row.refusedAt) {
                EXPECT_EQ(parse.status, FrameStatus::kIncomplete) << "cut after " << cut;
            } else {
                ASSERT_EQ(parse.status, FrameStatus::kMalformed) << "cut after " << cut;
                // The wording is matched only in part, so a message may change as long as it still
                // names the field at fault.
                EXPECT_THAT(parse.problem, HasSubstr(row.problem));
            }
        }
    }
}

}  // namespace
}  // namespace logpi::forward
