// The plain reading of a Write's document takes only documents from which
// TinyXML reads the very same message.
#include "logging/plain_log_message.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/xml_input.h"

namespace logpi {
namespace {

// Marks a missing level on both sides of the comparison. It must be a value that no generated
// document contains; -5, for one, does occur.
constexpr int32_t kNoLevel = -77;

using Message = std::tuple<int32_t, int32_t, std::string>;

// The messages that the parser's path of a Write stores.
std::vector<Message> ParsedMessages(const std::string& text) {
    std::vector<Message> messages;
    TiXmlDocument document;
    // A document TinyXML rejects gives an empty list, which can't equal the one message expected
    // below. Taking such a document plainly therefore fails the test.
    if (!ParseXml(text, TIXML_ENCODING_UNKNOWN, &document)) return messages;
    const TiXmlNode* container = document.FirstChildElement("Tuka");
    // Without a Tuka element at the top, the messages are looked for directly under the document.
    if (container == nullptr) container = &document;
    for (const TiXmlNode* node = container->FirstChildElement("log_msg"); node != nullptr;
         node = container->IterateChildren("log_msg", node)) {
        const TiXmlElement* message = node->ToElement();
        if (message == nullptr) break;
        int level = 0;
        // A level that is missing and one that isn't a number are treated alike.
        if (message->QueryIntAttribute("level", &level) != TIXML_SUCCESS) level = kNoLevel;
        int time = 0;
        if (message->QueryIntAttribute("Time", &time) != TIXML_SUCCESS) time = 0;
        // An element without content yields no message at all, not one with an empty text. For a
        // nested element such as <b>, the value taken is its tag name.
        if (const TiXmlNode* content = message->FirstChild()) {
            messages.emplace_back(level, time, content->ValueStr());
        }
    }
    return messages;
}

// Takes the length, so that a zero byte inside the literal doesn't cut it short: the five bytes of
// "nul\0x" all arrive.
std::string S(const char* bytes, size_t size) { return std::string(bytes, size); }

TEST(PlainLogMessage, TakesOnlyWhatTinyXmlReadsAlike) {
    const std::vector<std::string> heads = {"", "<Tuka>", "<Tuka >", "<?xml version=\"1.0\"?><Tuka>",
                                            " <Tuka>", "<tuka>", "<Tuka Delta=\"0\">", "<Tuka/>"};
    const std::vector<std::string> opens = {"<log_msg", "<log_msg ", "<Log_msg", "<log_msgs",
                                            "< log_msg"};
    // The first three are the plain ones. The Time values 2147483647 and 2147483648 lie on either
    // side of the largest 32-bit signed number.
    const std::vector<std::string> attributes = {
        " level=\"50\"", " Time=\"1700000000\"", " level=\"007\"", " Time=\"2147483647\"",
        " Time=\"2147483648\"", " Time=\"99999999999999999999\"", " level=\"-5\"",
        " level='50'", " level=\"1234567890\"", " level=\"\"", " Time=\"99\"", "  level=\"5\"",
        " level = \"5\"", " level=\"5x\"", " level=\"&#53;\"", " other=\"1\"",
        " level=\"123456789\"", " Level=\"5\"", " time=\"5\"", " level=\"5\"/"};
    const std::vector<std::string> closes = {">", " >", "/>", ""};
    const std::vector<std::string> texts = {
        "Pump 3 pressure 4.2 bar, valve B open", "a", "~!#$%^*()[]{}=+-_/\\|?.,:`@\"'>;", " lead", "trail ", "two  blanks",
        "tab\there", "line\nfeed", "R&amp;D", "a>b", "x\"y'z;", "Gr\xc3\xbc\xc3\x9f", "",
        "\x7f", "<![CDATA[c]]>", S("nul\0x", 5), "a<b", "\r",
        "<b>bold</b>", "&lt;", "x&"};
    const std::vector<std::string> ends = {"</log_msg>", "</log_msg >", "</Log_msg>", "",
                                           "</log_msg><log_msg>second</log_msg>"};
    const std::vector<std::string> tails = {"",        "</Tuka>", "</Tuka> ", "</Tuka>\n",
                                            "</Tuka><log_msg>second</log_msg>",
                                            "<log_msg>second</log_msg></Tuka>", "\n",
                                            S("</Tuka>\0junk", 12), "</tuka>", "</Tuka></Tuka>"};
    // Each list starts with the pieces of a plain document; they are drawn
    // most of the time, so that most documents differ from one in one piece.
    uint32_t state = 2024;
    auto pick = [&state](const std::vector<std::string>& from, size_t plain) -> const std::string& {
        // Unsigned arithmetic wraps without harm, and the fixed seed makes a failing document come
        // up again in the next run of the same build.
        state = state * 1103515245u + 12345u;
        const uint32_t draw = state >> 8;
        // Three draws in four take one of the first `plain` pieces, the fourth takes any piece.
        // For heads with plain = 2, a draw of 5 gives 5 % 4 = 1 and index 1, "<Tuka>"; a draw of
        // 12 gives 12 % 4 = 0 and index 3, the one with the XML declaration.
        return from[draw % 4 != 0 ? (draw >> 2) % plain : (draw >> 2) % from.size()];
    };
    int taken = 0;
    for (int i = 0; i < 30000; ++i) {
        std::string document = pick(heads, 2) + pick(opens, 1);
        state = state * 1103515245u + 12345u;
        // None to three attributes, drawn independently, so the same one may occur twice in an
        // element.
        for (uint32_t n = (state >> 10) % 4; n > 0; --n) document += pick(attributes, 3);
        document += pick(closes, 1) + pick(texts, 3) + pick(ends, 1) + pick(tails, 2);

        PlainLogMessage plain;
        // Refusing a document is no failure here, however simple it is. The test is about what is
        // accepted; the checks after the loop make sure that enough is.
        if (!ReadPlainLogMessage(document, &plain)) continue;
        ++taken;
        const Message read(plain.hasLevel ? plain.level : kNoLevel,
                           plain.hasTime ? plain.time : 0, std::string(plain.text));
        // The parser must find exactly one message, equal in level, time and text. A document from
        // which it reads two messages, or none because the text is empty, must therefore have been
        // refused.
        ASSERT_EQ(ParsedMessages(document), std::vector<Message>{read}) << document;
    }
    // The usual forms must be among those taken, or the test proves little.
    EXPECT_GT(taken, 500);
    for (const char* usual : {"<Tuka><log_msg level=\"50\">Pump 3 pressure 4.2 bar</log_msg></Tuka>",
                              "<log_msg Time=\"1700000000\" level=\"75\">a>b</log_msg>",
                              "<log_msg>x</log_msg>"}) {
        PlainLogMessage plain;
        EXPECT_TRUE(ReadPlainLogMessage(usual, &plain)) << usual;
    }
}

}  // namespace
}  // namespace logpi
