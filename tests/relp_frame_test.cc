// The RELP frames the forwarder writes, and its reading of what a collector
// sends back: whole frames, frames cut anywhere, and bytes that are no frame.
#include <gtest/gtest.h>

#include <string>

#include "host/forward/relp_frame.h"

namespace logpi::forward {
namespace {

constexpr size_t kLimit = 64;

FrameParse Parse(const std::string& bytes, RelpFrame* frame = nullptr) {
    RelpFrame ignored;
    return ParseRelpFrame(bytes, kLimit, frame != nullptr ? frame : &ignored);
}

TEST(RelpFrame, IsWrittenWithItsLengthAndASpaceOnlyBeforeData) {
    std::string out;
    AppendRelpFrame(7, "syslog", "<13>1 - x", &out);
    AppendRelpFrame(kMaxRelpTxnr, "close", "", &out);
    EXPECT_EQ(out, "7 syslog 9 <13>1 - x\n999999999 close 0\n");
}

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
        {"numbers with leading zeros", "007 rsp 03 200\n", 7, "rsp", "200"},
        {"data of the largest length", "5 rsp 64 " + std::string(64, 'x') + "\n", 5, "rsp",
         std::string(64, 'x')},
        {"data of any bytes", std::string("4 rsp 5 \0\xff \r\n\n", 14), 4, "rsp",
         std::string("\0\xff \r\n", 5)},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        RelpFrame frame;
        const FrameParse whole = Parse(row.bytes, &frame);
        ASSERT_EQ(whole.status, FrameStatus::kFrame);
        EXPECT_EQ(whole.size, row.bytes.size());
        EXPECT_EQ(frame.txnr, row.txnr);
        EXPECT_EQ(frame.command, row.command);
        EXPECT_EQ(frame.data, row.data);
        // What follows is the next frame's: neither read nor judged.
        for (const std::string& next : {std::string("2 rsp 3 200\n"), std::string("garbage")}) {
            const FrameParse followed = Parse(row.bytes + next);
            EXPECT_EQ(followed.status, FrameStatus::kFrame);
            EXPECT_EQ(followed.size, row.bytes.size());
        }
        for (size_t cut = 0; cut < row.bytes.size(); ++cut) {
            EXPECT_EQ(Parse(row.bytes.substr(0, cut)).status, FrameStatus::kIncomplete)
                << "cut after " << cut << " bytes";
        }
    }
}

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

TEST(RelpFrame, BytesThatAreNoFrameAreRefusedAndStayRefusedAsMoreArrive) {
    const struct {
        const char* name;
        std::string bytes;
    } table[] = {
        // The transaction number.
        {"no transaction number", " rsp 3 200\n"},
        {"a transaction number with a letter", "1a rsp 3 200\n"},
        {"a negative transaction number", "-1 rsp 3 200\n"},
        {"a transaction number of ten digits", "1000000000 rsp 3 200\n"},
        // The data length.
        {"no data length", "1 rsp  200\n"},
        {"a data length with a letter", "1 rsp 3x 200\n"},
        {"a negative data length", "1 rsp -3 200\n"},
        {"a data length one beyond the limit", "1 rsp 65 " + std::string(65, 'x') + "\n"},
        {"a data length far beyond the limit", "1 rsp 99999999999999999999 200\n"},
        {"a data length short of the data", "1 rsp 2 200\n"},
        {"a data length beyond the data, the next frame behind", "1 rsp 5 200\n2 rsp 3 200\n"},
        // The separators and the trailer.
        {"no space before the data", "1 rsp 3\n200\n"},
        {"data behind a length of zero", "1 rsp 0 200\n"},
        {"a space behind a length of zero", "1 rsp 0 \n"},
        {"a carriage return before the trailer", "1 rsp 3 200\r\n"},
        {"no trailer", "1 rsp 3 200 2 rsp 3 200\n"},
        // Another protocol.
        {"a web server's answer", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
        {"a line without a space", "this-is-no-frame-at-all-but-a-long-word\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Parse(row.bytes).status, FrameStatus::kMalformed);
        bool refused = false;
        for (size_t cut = 0; cut <= row.bytes.size(); ++cut) {
            const FrameStatus status = Parse(row.bytes.substr(0, cut)).status;
            EXPECT_NE(status, FrameStatus::kFrame) << "cut after " << cut << " bytes";
            if (refused) {
                EXPECT_EQ(status, FrameStatus::kMalformed) << "cut after " << cut;
            }
            refused = status == FrameStatus::kMalformed;
        }
    }
}

}  // namespace
}  // namespace logpi::forward
