// logpi.xml: reading, the normal form written back, and the atomic replace.
#include "config/settings.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "search/log_directory.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::FileExists;
using testing::IoCall;
using testing::ReadFile;
using testing::WriteFile;

// Settings files are written into a scratch directory, taken in through LoadSettings or
// ReadSettings, and compared field by field and byte by byte. Loading starts from the defaults,
// takes over the values it can read and writes the result back in one normal form, the one
// SettingsDocument produces; ReadSettings takes the same values and leaves the disk alone. Saving
// goes through a temporary file that is renamed over the old one, and TestEnv can make a chosen
// step of it fail. The last test covers the conversion between floating-point and integer byte
// counts.
const std::string kDefaultFile =
    "<?xml ?>\n"
    "<Options>\n"
    "    <LogSubdirectory value=\"logs\" />\n"
    "    <MaximumLogAge value=\"90\" />\n"
    "    <LogThreshhold value=\"1\" />\n"
    "    <DefaultLevel value=\"50\" />\n"
    "    <MaxSearchResultSize value=\"4096\" />\n"
    "    <MinimumFreeBytes value=\"104857600.000000\" />\n"
    "</Options>\n";

// These three bytes are the UTF-8 byte-order mark. A file that begins with it must still do so
// after being rewritten.
const std::string kBom = "\xEF\xBB\xBF";

// The children go in as raw markup, so a case must escape its own values.
std::string Options(const std::string& children) {
    return "<?xml ?>\n<Options>\n" + children + "</Options>\n";
}

// The scratch directory is also the working directory, so a bare file name and a path built from
// scratch_ lead to the same file.
class SettingsFile : public ::testing::Test {
  protected:
    testing::ScratchDirectory scratch_;
    testing::TestEnv env_;
};

TEST_F(SettingsFile, MissingFileIsWrittenWithTheDefaults) {
    Settings settings;
    // A value that is not the default shows that loading resets the settings first: with no file
    // to read, 7 must turn back into 90.
    settings.maximumLogAge = 7;
    LoadSettings(settings, env_);
    EXPECT_EQ(settings.maximumLogAge, 90);
    EXPECT_EQ(ReadFile(kSettingsFileName), kDefaultFile);
    EXPECT_EQ(SettingsDocument(Settings{}), kDefaultFile);
    // A temporary file left here would mean that the save did not finish with its rename.
    EXPECT_TRUE(testing::NamesStartingWith(".", kSettingsTempPrefix).empty());
}

// The bytes come from a printer into memory; TinyXML's own file printer must
// agree, byte-order mark and escaping included.
TEST_F(SettingsFile, DocumentEqualsWhatTinyXmlSaves) {
    // The value holds the characters that need escaping and a double quote, which also changes the
    // quotes put around the attribute.
    Settings markup;
    markup.logSubdirectory = "a<&\"b";
    Settings defaults;
    Settings apostrophes;
    apostrophes.logSubdirectory = "it's \xC3\xA9 > 'x' \"y\"";
    // Three settings, each with and without the mark, give six documents.
    for (const Settings* settings : {&defaults, &markup, &apostrophes}) {
        for (bool bom : {false, true}) {
            const std::string text = SettingsDocument(*settings, bom);
            TiXmlDocument document("saved.xml");
            // With the encoding left unknown, TinyXML looks for the byte-order mark itself and
            // remembers it, so SaveFile writes it again. A fixed encoding would lose that check.
            document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
            ASSERT_FALSE(document.Error()) << text;
            ASSERT_TRUE(document.SaveFile());
            EXPECT_EQ(ReadFile("saved.xml"), text);
        }
    }
}

TEST_F(SettingsFile, ReadsWhatParsesAndRewritesTheNormalForm) {
    const std::string longName(150, 'x');
    // The expected settings serve twice: their fields are compared with what was loaded, and the
    // document made from them with the rewritten file.
    struct Case {
        const char* what;
        std::string content;
        Settings expected;
        // Tells whether the rewritten file must begin with the byte-order mark.
        bool bom = false;
    };
    // Starts from the defaults and applies one change, so each case names only the values that
    // differ.
    auto with = [](auto change) {
        Settings settings;
        change(settings);
        return settings;
    };
    // MinimumFreeBytes wins over MinimumFreeDiskSpace even when it is unreadable: "abc" beside
    // 2048 keeps the default. Numbers are read as far as they go, so "12abc" gives 12, while "abc"
    // leaves the default. Of two equal children the first counts, a negative byte count becomes 0,
    // and a subdirectory is cut to 99 bytes. Files that are not well-formed, or whose root is not
    // Options, give the defaults. CR LF and a lone CR each become one line feed.
    const Case cases[] = {
        {"age only", Options("<MaximumLogAge value=\"30\"/>"),
         with([](Settings& s) { s.maximumLogAge = 30; })},
        {"all six, any order",
         Options("<MinimumFreeBytes value=\"1e3\"/><DefaultLevel value=\"75\"/>"
                 "<LogThreshhold value=\"-2\"/><MaxSearchResultSize value=\"10\"/>"
                 "<LogSubdirectory value=\"d&amp;r\"/><MaximumLogAge value=\"3\"/>"),
         with([](Settings& s) {
             // 1e3 is read as a floating-point number, hence 1000; in the next line "d&amp;r" has
             // been decoded to "d&r".
             s.minimumFreeBytes = 1000, s.defaultLevel = 75, s.logThreshhold = -2;
             s.maxSearchResultSize = 10, s.logSubdirectory = "d&r", s.maximumLogAge = 3;
         })},
        {"second key", Options("<MinimumFreeDiskSpace value=\"2048\"/>"),
         with([](Settings& s) { s.minimumFreeBytes = 2048; })},
        {"both keys",
         Options("<MinimumFreeDiskSpace value=\"2048\"/><MinimumFreeBytes value=\"4096\"/>"),
         with([](Settings& s) { s.minimumFreeBytes = 4096; })},
        {"bad first key beside a good second",
         Options("<MinimumFreeBytes value=\"abc\"/><MinimumFreeDiskSpace value=\"2048\"/>"),
         Settings{}},
        {"trailing text", Options("<MaximumLogAge value=\"12abc\"/><DefaultLevel value=\"abc\"/>"),
         with([](Settings& s) { s.maximumLogAge = 12; })},
        {"fraction", Options("<MinimumFreeBytes value=\"5000.9\"/>"),
         with([](Settings& s) { s.minimumFreeBytes = 5000; })},
        {"negative byte count", Options("<MinimumFreeBytes value=\"-5\"/>"),
         with([](Settings& s) { s.minimumFreeBytes = 0; })},
        {"long subdirectory", Options("<LogSubdirectory value=\"" + longName + "\"/>"),
         with([&](Settings& s) { s.logSubdirectory = longName.substr(0, 99); })},
        {"empty subdirectory", Options("<LogSubdirectory value=\"\"/>"),
         with([](Settings& s) { s.logSubdirectory = ""; })},
        {"two children", Options("<MaximumLogAge value=\"5\"/><MaximumLogAge value=\"6\"/>"),
         with([](Settings& s) { s.maximumLogAge = 5; })},
        {"missing value attribute", Options("<MaximumLogAge days=\"5\"/>"), Settings{}},
        {"nested Options", "<Root><Options><MaximumLogAge value=\"5\"/></Options></Root>",
         Settings{}},
        {"not well-formed", "<Options><MaximumLogAge value=\"5\"/>", Settings{}},
        {"empty", "", Settings{}},
        {"line ends", "<Options>\r\n<LogSubdirectory value=\"a\r\nb\rc\"/>\r</Options>\r\n",
         with([](Settings& s) { s.logSubdirectory = "a\nb\nc"; })},
        {"byte-order mark", kBom + Options("<MaximumLogAge value=\"30\"/>"),
         with([](Settings& s) { s.maximumLogAge = 30; }), true},
        {"byte-order mark, broken", kBom + "<Options>", Settings{}, true},
    };
    for (const Case& c : cases) {
        // Overwrites what the previous case left behind, so the cases do not depend on each other.
        WriteFile(kSettingsFileName, c.content);
        Settings settings;
        LoadSettings(settings, env_);
        EXPECT_EQ(settings.logSubdirectory, c.expected.logSubdirectory) << c.what;
        EXPECT_EQ(settings.maximumLogAge, c.expected.maximumLogAge) << c.what;
        EXPECT_EQ(settings.logThreshhold, c.expected.logThreshhold) << c.what;
        EXPECT_EQ(settings.defaultLevel, c.expected.defaultLevel) << c.what;
        EXPECT_EQ(settings.maxSearchResultSize, c.expected.maxSearchResultSize) << c.what;
        EXPECT_EQ(settings.minimumFreeBytes, c.expected.minimumFreeBytes) << c.what;
        // The file is rewritten in every case, even a damaged or empty one, which is then replaced
        // by the defaults.
        EXPECT_EQ(ReadFile(kSettingsFileName), SettingsDocument(c.expected, c.bom)) << c.what;
    }
}

// Whatever bytes a value holds, the file the plug-in writes reads back to the
// same bytes, and the other values with it.
TEST_F(SettingsFile, EveryValueLoadsBackAsTheSameBytes) {
    // Cut sequences stand directly before markup on purpose. 0xC3 announces a two-byte character,
    // so a reader trusting it would swallow the ampersand that follows; after F0 9F it would
    // swallow the closing quote. The reference &#xE9; must give the single byte E9, not its
    // two-byte UTF-8 form.
    const struct {
        const char* what;
        std::string stored;  // as it stands in a file without a declaration
        std::string value;
    } cases[] = {
        {"a lone Latin-1 byte", "caf\xE9", "caf\xE9"},
        {"its reference", "caf&#xE9;", "caf\xE9"},
        {"a lead byte before markup", "a\xC3&amp;b", "a\xC3&b"},
        {"a cut four-byte sequence", "x\xF0\x9F", "x\xF0\x9F"},
        {"valid UTF-8", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto& c : cases) {
        WriteFile(kSettingsFileName, "<Options><LogSubdirectory value=\"" + c.stored +
                                         "\"/><MaximumLogAge value=\"30\"/></Options>");
        // The first load reads the hand-written file and replaces it with the normal form; the
        // second reads what the plug-in itself wrote, which is where a wrongly escaped byte would
        // show.
        for (int load = 1; load <= 2; ++load) {
            Settings settings;
            LoadSettings(settings, env_);
            EXPECT_EQ(settings.logSubdirectory, c.value) << c.what << ", load " << load;
            // The age follows the odd bytes in the file, so it is lost if they upset the parsing.
            EXPECT_EQ(settings.maximumLogAge, 30) << c.what << ", load " << load;
        }
    }
}

TEST_F(SettingsFile, ByteCountIsWrittenWithSixDecimals) {
    Settings settings;
    settings.minimumFreeBytes = 5000;
    settings.logSubdirectory = "a<&\"b";
    EXPECT_NE(SettingsDocument(settings).find("<MinimumFreeBytes value=\"5000.000000\" />"),
              std::string::npos);
    // A value containing a double quote is put between single quotes, and the double quote is
    // escaped as well.
    EXPECT_NE(SettingsDocument(settings).find("value='a&lt;&amp;&quot;b'"), std::string::npos);
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFileAndNoTemporary) {
    // The first three steps work on the temporary file, so the fault is tied to its name; the
    // rename is reported under the name of its target.
    const struct {
        IoCall call;
        const char* path;
    } faults[] = {{IoCall::kOpen, kSettingsTempPrefix},
                  {IoCall::kWrite, kSettingsTempPrefix},
                  {IoCall::kSync, kSettingsTempPrefix},
                  {IoCall::kRename, kSettingsFileName}};
    Settings changed;
    changed.maximumLogAge = 3;
    for (const auto& f : faults) {
        // "old" is not XML, so any load that managed to save would replace it with the defaults.
        WriteFile(kSettingsFileName, "old");
        // Returns error 5 for the chosen step and 0 to let others pass. It refers to the loop's f,
        // so it must not be called once the pass is over; the next pass replaces it, and it is
        // cleared after the loop.
        env_.fault = [&](IoCall call, const std::string& path) {
            return call == f.call && path == f.path ? 5 : 0;
        };
        SaveSettings(changed, env_);
        EXPECT_EQ(ReadFile(kSettingsFileName), "old") << static_cast<int>(f.call);
        EXPECT_TRUE(testing::NamesStartingWith(".", kSettingsTempPrefix).empty())
            << static_cast<int>(f.call);
        Settings loaded;
        // The fault is still active: loading tries to write the normal form over the unreadable
        // file and must fail just as harmlessly.
        LoadSettings(loaded, env_);
        EXPECT_EQ(ReadFile(kSettingsFileName), "old") << static_cast<int>(f.call);
    }
    // Without this the last fault, on the rename, would also stop the save below, which shows that
    // the same call succeeds when nothing fails.
    env_.fault = nullptr;
    SaveSettings(changed, env_);
    EXPECT_EQ(ReadFile(kSettingsFileName), SettingsDocument(changed));
}

// A reader of a copied folder takes the settings as Load takes them, and
// leaves the file and the folder exactly as they were.
TEST_F(SettingsFile, AReadTakesWhatLoadTakesAndWritesNothing) {
    // At 120 characters the name exceeds the limit of 99, so the cut shows in the directory.
    const std::string longName(120, 'd');
    const struct {
        const char* name;
        std::string content;  // empty: no file
        // The expected part after the scratch path. It ends in one slash, and an empty
        // subdirectory means the folder itself.
        std::string logDirectory;
    } cases[] = {
        {"no file", "", "/logs/"},
        {"a subdirectory", Options("<LogSubdirectory value=\"device/logs\"/>"), "/device/logs/"},
        {"leading slash stays below", Options("<LogSubdirectory value=\"/data\"/>"), "/data/"},
        {"empty", Options("<LogSubdirectory value=\"\"/>"), "/"},
        {"cut as Load cuts it", Options("<LogSubdirectory value=\"" + longName + "\"/>"),
         "/" + longName.substr(0, 99) + "/"},
        {"byte-order mark and CR LF",
         kBom + "<Options>\r\n<LogSubdirectory value=\"bom\"/>\r\n</Options>", "/bom/"},
        {"damaged", "<Options><LogSubdirectory value=\"x\"", "/logs/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous case; otherwise the "no file" row could find one.
        std::remove((scratch_ / "logpi.xml").c_str());
        if (!c.content.empty()) WriteFile(scratch_ / "logpi.xml", c.content);
        const std::vector<std::string> before = testing::ListNames(scratch_.path());

        Settings read;
        read.maximumLogAge = 5;  // overwritten by the defaults
        ReadSettings(read, env_, scratch_ / "logpi.xml");
        EXPECT_EQ(LogDirectoryOf(env_, scratch_.path()), scratch_.path() + c.logDirectory);
        // In the row without a file this also proves that reading does not create one, unlike
        // loading.
        EXPECT_EQ(testing::ListNames(scratch_.path()), before);
        if (!c.content.empty()) {
            EXPECT_EQ(ReadFile(scratch_ / "logpi.xml"), c.content);
        }

        Settings loaded;
        // Loading may create or rewrite the file, so it has to come after the checks that nothing
        // has changed.
        LoadSettings(loaded, env_);
        EXPECT_EQ(read.logSubdirectory, loaded.logSubdirectory);
        EXPECT_EQ(read.maximumLogAge, loaded.maximumLogAge);
        EXPECT_EQ(read.minimumFreeBytes, loaded.minimumFreeBytes);
    }
}

// Casting a double to an integer type that cannot hold it is undefined, so NaN, negative values
// and values from 2^64 up need a defined result: 0 for the first two and UINT64_MAX for the last.
// 2^63 still fits and must come through exactly. The literal 9007199254740993.0 is 2^53 + 1, which
// a double cannot hold, so it is already 9007199254740992 before the call.
TEST(ToByteCount, TruncatesAndClampsWhatACastCannotHold) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        uint64_t bytes;
    } cases[] = {{nan, 0},
                 {-inf, 0},
                 {-1.5, 0},
                 {-0.0, 0},
                 {0.99, 0},
                 {5000.9, 5000},
                 {9007199254740993.0, 9007199254740992u},
                 {std::ldexp(1.0, 63), uint64_t{1} << 63},
                 {std::ldexp(1.0, 64), UINT64_MAX},
                 {1e300, UINT64_MAX},
                 {inf, UINT64_MAX}};
    for (const auto& c : cases) EXPECT_EQ(ToByteCount(c.value), c.bytes) << c.value;
    // As a double, UINT64_MAX rounds up to 2^64, so the text shows one more than the integer.
    // Reading it back gives 2^64, which the clamp above turns into UINT64_MAX again.
    EXPECT_EQ(ByteCountText(UINT64_MAX), "18446744073709551616.000000");
}

}  // namespace
}  // namespace logpi
