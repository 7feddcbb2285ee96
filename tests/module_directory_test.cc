// Module names as the core announces them.
#include "modules/module_directory.h"

#include <gtest/gtest.h>

#include <string>

#include "base/xml_input.h"

namespace logpi {
namespace {

// Parses the text and hands its Tuka root to ApplyModules. The root stays null when parsing fails
// or the root element has another name, so a broken message reaches the directory as a null
// pointer.
void Apply(ModuleDirectory& directory, const std::string& text) {
    TiXmlDocument document;
    const TiXmlElement* root = nullptr;
    if (ParseXml(text, TIXML_ENCODING_UNKNOWN, &document))
        root = document.FirstChildElement("Tuka");
    directory.ApplyModules(root);
}

TEST(ModuleDirectory, FreshDirectoryKnowsOnlyItself) {
    const ModuleDirectory directory;
    // 524288 is 0x80000 and 393216 is 0x60000, the two ids named before any list arrives. The
    // 0x70000 tried below lies between them and still reads as invalid.
    EXPECT_EQ(directory.NameFor(524288), "LogPI");
    EXPECT_EQ(directory.NameFor(393216), "StreamPI");
    for (int32_t id : {0, 1, -1, 0x70000, INT32_MIN}) EXPECT_EQ(directory.NameFor(id), "invalid");
}

TEST(ModuleDirectory, AppliesTheQualifyingModulesOfTheFirstList) {
    ModuleDirectory directory;
    // Nearly every entry tests one rule. ID 103 comes twice and the later name wins, "104abc" is
    // read up to its digits as 104, a negative id counts, and the directory's own 524288 can be
    // renamed. ID 107 stands in a second Modules list, which is not read.
    Apply(directory,
          "<Tuka Delta=\"0\"><Modules>"
          "<Module Name=\"Hex\" ID=\"0x60000\"/>"  // reads as 0
          "<Module Name=\"Stream\" ID=\"393216\" Version=\"1\"/>"
          "<Module ID=\"100\"/>"
          "<Module Name=\"\" ID=\"101\"/>"
          "<Module Name=\"NoId\"/>"
          "<Other Name=\"Other\" ID=\"102\"/>"
          "<Module Name=\"Neg\" ID=\"-5\"/>"
          "<Module Name=\"First\" ID=\"103\"/>"
          "<Module Name=\"Second\" ID=\"103\"/>"
          "<Module Name=\"Self\" ID=\"524288\"/>"
          "<Module Name=\"Trailing\" ID=\"104abc\"/>"
          "<Module Name=\"has space\" ID=\"105\"/>"
          "<Module Name=\"a&lt;b\" ID=\"106\"/>"
          "</Modules><Modules><Module Name=\"Late\" ID=\"107\"/></Modules></Tuka>");
    const struct {
        int32_t id;
        const char* name;
    } expected[] = {{0, "invalid"},    {393216, "Stream"}, {100, "invalid"}, {101, "invalid"},
                    {102, "invalid"},  {-5, "Neg"},        {103, "Second"},  {524288, "Self"},
                    {104, "Trailing"}, {105, "invalid"},   {106, "invalid"}, {107, "invalid"}};
    for (const auto& e : expected) EXPECT_EQ(directory.NameFor(e.id), e.name) << e.id;
}

TEST(ModuleDirectory, IgnoresMessagesWithoutAList) {
    // Each text fails at another step: nothing to parse, a Module outside a Modules list, a
    // foreign root, and a missing end tag that makes the parse fail.
    for (const char* text : {"", "<Tuka><Module Name=\"X\" ID=\"5\"/></Tuka>",
                             "<Other><Modules><Module Name=\"X\" ID=\"5\"/></Modules></Other>",
                             "<Tuka><Modules><Module Name=\"X\" ID=\"5\"/></Modules>"}) {
        ModuleDirectory directory;
        Apply(directory, text);
        EXPECT_EQ(directory.NameFor(5), "invalid") << text;
    }
    ModuleDirectory directory;
    // A null root must leave the built-in names in place.
    directory.ApplyModules(nullptr);
    EXPECT_EQ(directory.NameFor(524288), "LogPI");
}

TEST(ModuleDirectory, ANameTakenInAloneIsHeldToTheListsRules) {
    ModuleDirectory directory;
    // Name follows the same rules as a list: the later name for 103 replaces the earlier, while id
    // 0 and a name with a space are refused.
    directory.Name(103, "First");
    directory.Name(103, "Second");
    directory.Name(0, "Zero");
    directory.Name(105, "has space");
    directory.Name(524288, "Self");
    EXPECT_EQ(directory.NameFor(103), "Second");
    EXPECT_EQ(directory.NameFor(0), "invalid");
    EXPECT_EQ(directory.NameFor(105), "invalid");
    EXPECT_EQ(directory.NameFor(524288), "Self");
}

TEST(IsUsableModuleName, AcceptsOnlyXmlElementNames) {
    // The fourth name starts with a UTF-8 byte pair, so bytes above ASCII are accepted even in
    // first place.
    for (const char* name : {"LogPI", "_x", "a-b.c:d", "\xC3\xA9t\xC3\xA9", "x1"}) {
        EXPECT_TRUE(IsUsableModuleName(name)) << name;
    }
    // A digit, hyphen or dot is refused here for standing first; "a-b.c:d" and "x1" above show
    // them accepted later in a name.
    for (const char* name : {"", "1abc", "-a", ".a", "a b", "a\tb", "a<", "a>", "a&", "a\"", "a'",
                             "a=b", "a/b", "a\x01", "a\x7F"}) {
        EXPECT_FALSE(IsUsableModuleName(name)) << name;
    }
}

}  // namespace
}  // namespace logpi
