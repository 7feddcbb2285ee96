// The depth guard in front of TinyXML, which parses by recursion.
#include "base/xml_input.h"

#include <gtest/gtest.h>

#include <string>

namespace logpi {
namespace {

std::string Nested(int levels, const std::string& inner = "") {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
}

const std::string kBom = "\xEF\xBB\xBF";

TEST(XmlNestingDepth, CountsWhatTinyXmlRecursesInto) {
    struct Case {
        std::string text;
        int depth;
    } const cases[] = {
        {"", 0},
        {"<a/>", 1},
        {"<a><b/><c></c></a>", 2},
        {"<?xml version=\"1.0\"?><a><b x='1'>t</b></a>", 2},
        {"<a><!-- <b><c> --><![CDATA[<d><e>]]></a>", 1},
        {"<a x=\"<b><c>\" y='<d>'></a>", 1},
        {"<!DOCTYPE a><a><b></b></a>", 2},
        // TinyXML ends a processing instruction at its first '>'.
        {"<?pi ><a><a></a></a> ?>", 2},
        // In UTF-8 a lead byte takes the closing quote with it, so the
        // value runs on to the next quote.
        {kBom + "<r a=\"\xE0\"<!--\"><a></a>-->", 2},
        {"<r a=\"\xE0\"<!--\"><a></a>-->", 0},
        {std::string("<a>\0<b><c>", 10), 1},
        {Nested(256), 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlNestingDepth(c.text, kMaxXmlDepth), c.depth) << c.text;
    }
}

// The scanner's model of TinyXML, checked against TinyXML itself.
TEST(ParseXml, ScannerReadsTrickyTextAsTinyXmlDoes) {
    const struct {
        std::string text;
        const char* outer;
        const char* inner;
    } cases[] = {
        {"<?pi ><a><b/></a>", "a", "b"},
        {kBom + "<r a=\"\xE0\"<!--\"><a></a></r>", "r", "a"},
        {"<r a=\"<!--\"><a></a></r>", "r", "a"},
    };
    for (const auto& c : cases) {
        TiXmlDocument document;
        ASSERT_TRUE(ParseXml(c.text, TIXML_ENCODING_UNKNOWN, &document)) << c.text;
        const TiXmlElement* outer = document.FirstChildElement(c.outer);
        ASSERT_NE(outer, nullptr) << c.text;
        EXPECT_NE(outer->FirstChildElement(c.inner), nullptr) << c.text;
        EXPECT_EQ(XmlNestingDepth(c.text, kMaxXmlDepth), 2) << c.text;
    }
}

TEST(ParseXml, TakesTheLimitAndRejectsOneLevelMore) {
    TiXmlDocument accepted;
    EXPECT_TRUE(ParseXml(Nested(kMaxXmlDepth), TIXML_ENCODING_UNKNOWN, &accepted));
    TiXmlDocument rejected;
    EXPECT_FALSE(ParseXml(Nested(kMaxXmlDepth + 1), TIXML_ENCODING_UNKNOWN, &rejected));
    EXPECT_TRUE(rejected.Error());
    EXPECT_EQ(rejected.FirstChild(), nullptr);
}

std::string Attributes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return text;
}

// The limit holds per element: a document may carry many more in all.
TEST(ParseXml, TakesTheAttributeLimitPerElementAndRejectsOneMore) {
    const std::string full = Attributes(kMaxXmlAttributes);
    TiXmlDocument accepted;
    EXPECT_TRUE(ParseXml("<r" + full + "><e" + full + "/><e" + full + "/></r>",
                         TIXML_ENCODING_UNKNOWN, &accepted));
    const std::string over = "<r><e" + Attributes(kMaxXmlAttributes + 1) + "/></r>";
    EXPECT_EQ(MeasureXml(over, XmlLimits(over.size())).attributes,
              kMaxXmlAttributes + 1);
    TiXmlDocument rejected;
    EXPECT_FALSE(ParseXml(over, TIXML_ENCODING_UNKNOWN, &rejected));
    EXPECT_TRUE(rejected.Error());
    EXPECT_EQ(rejected.FirstChild(), nullptr);
}

// TinyXML compares each attribute's name with those before it on its element;
// many elements just under the cap would make that quadratic in the document.
TEST(ParseXml, HoldsTinyXmlsDuplicateCheckToLinearTime) {
    const std::string few = "<r" + Attributes(3) + "><e" + Attributes(2) + "/></r>";
    EXPECT_EQ(MeasureXml(few, XmlLimits(few.size())).comparisons, 3 + 1);

    const auto messages = [](int elements, int attributesEach) {
        std::string text = "<Tuka>";
        for (int i = 0; i < elements; ++i)
            text += "<log_msg" + Attributes(attributesEach) + ">text</log_msg>";
        return text + "</Tuka>";
    };
    // The same attributes, once on 16 elements and once on 528.
    const std::string wide = messages(16, kMaxXmlAttributes - 1);
    const std::string narrow = messages(16 * (kMaxXmlAttributes - 1) / 31, 31);
    TiXmlDocument rejected;
    EXPECT_FALSE(ParseXml(wide, TIXML_ENCODING_UNKNOWN, &rejected));
    EXPECT_TRUE(rejected.Error());
    TiXmlDocument accepted;
    EXPECT_TRUE(ParseXml(narrow, TIXML_ENCODING_UNKNOWN, &accepted));
}

// ParseXml trusts documents shorter than the bound without scanning them: the
// densest ways to nest or to pile up attributes must not get past a limit in
// fewer bytes, and the plainest one reaches it exactly.
TEST(ParseXml, NoDocumentShorterThanTheScanBoundGetsPastALimit) {
    const auto within = [](const std::string& text) {
        const XmlShape limits = XmlLimits(text.size());
        const XmlShape shape = MeasureXml(text, limits);
        return shape.depth <= limits.depth && shape.attributes <= limits.attributes &&
               shape.comparisons <= limits.comparisons;
    };
    const struct {
        const char* name;
        std::string head;
        std::string unit;
        std::string tail;
    } cases[] = {
        {"open tags", "", "<a>", ""},
        {"an empty element at the bottom", "", "<a>", "<a/>"},
        {"open tags between comments", "", "<!----><a>", ""},
        {"quoted attributes", "<r", " a=''", ">"},
        {"adjacent attributes", "<r a=''", "a=''", ">"},
        {"unquoted attributes", "<r", " a=b", ">"},
        {"declaration first", "<?xml version='1.0'?>", "<a>", ""},
        {"byte-order mark first", kBom, "<a>", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.head;
        while (within(text + c.tail) && text.size() < 10000) text += c.unit;
        EXPECT_FALSE(within(text + c.tail)) << c.name;
        EXPECT_GE(text.size() + c.tail.size(), kShortestXmlOverALimit) << c.name;
    }
    std::string plainest;
    for (int i = 0; i <= kMaxXmlDepth; ++i) plainest += "<a>";
    EXPECT_EQ(plainest.size(), kShortestXmlOverALimit);
    TiXmlDocument document;
    EXPECT_FALSE(ParseXml(plainest, TIXML_ENCODING_UNKNOWN, &document));
    EXPECT_TRUE(ParseXml(Nested(kMaxXmlDepth - 1, "<a/>"), TIXML_ENCODING_UNKNOWN, &document));
}

// Each prefix puts the scanner where a simpler reading would lose track of
// the elements that TinyXML then descends into.
TEST(ParseXml, RejectsVeryDeepDocumentsWithoutRecursing) {
    const std::string prefixes[] = {
        "",
        "<?pi >",
        "<!DOCTYPE x \"y>",
        "<!-- x --><![CDATA[ ]]>",
        kBom + "<r a=\"\xE0\"<!--\">",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"\xE0\"<!--\">",
        "<r a='\"'>",
    };
    const std::string deep = Nested(100000);
    for (const std::string& prefix : prefixes) {
        const std::string text = prefix + deep;
        EXPECT_GT(XmlNestingDepth(text, kMaxXmlDepth), kMaxXmlDepth) << prefix;
        TiXmlDocument document;
        EXPECT_FALSE(ParseXml(text, TIXML_ENCODING_UNKNOWN, &document)) << prefix;
    }
}

TEST(ParseXml, ReadsUpToTheFirstZeroByte) {
    const std::string text("<Tuka/>\0<broken", 15);
    TiXmlDocument document;
    ASSERT_TRUE(ParseXml(text, TIXML_ENCODING_UNKNOWN, &document));
    EXPECT_NE(document.FirstChildElement("Tuka"), nullptr);
    TiXmlDocument broken;
    EXPECT_FALSE(ParseXml("<Tuka/><broken", TIXML_ENCODING_UNKNOWN, &broken));
    TiXmlDocument empty;
    EXPECT_FALSE(ParseXml("", TIXML_ENCODING_UNKNOWN, &empty));
}

}  // namespace
}  // namespace logpi
