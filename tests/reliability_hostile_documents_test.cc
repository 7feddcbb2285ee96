// Documents built to hurt a parser, through the real library's Write, IOCTL
// and Read: each is answered with its entry point's status, and the plug-in
// goes on working afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "host/core/reference_core.h"
#include "tests/reliability_support.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using host::PluginLibrary;
using host::ReferenceCore;

// The text is a std::string so that zero bytes inside a document count towards its length and
// reach the plug-in.
struct Hostile {
    const char* name;
    std::string text;
};

// GoogleTest finds this overload through the namespace of Hostile and prints the short name, so a
// failure does not dump megabytes of document.
void PrintTo(const Hostile& value, std::ostream* out) { *out << value.name; }

std::string Repeat(const std::string& part, size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Builds each document whole in memory. The names become test name suffixes, so they must stay
// unique and hold only letters, digits or underscores.
std::vector<Hostile> HostileDocuments() {
    const std::string request = reliability::SearchRequest(0, 2000000000);
    std::string attributes = "<Tuka Type=\"0\" Start=\"0\" End=\"2000000000\" Delta=\"1\"";
    // The names a0 to a39999 are all different, so a parser that compares each new attribute with
    // the earlier ones makes about 800 million comparisons here, which the time limit of the test
    // would show.
    for (int i = 0; i < 40000; ++i)
        attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    attributes += "><Logs ID=\"524288\"/><log_msg>many attributes</log_msg></Tuka>";
    // One mebibyte of the digit 7: valid as a number in form, yet far beyond the range of an
    // integer type. MebibyteAttributeValues repeats it eight times, so that document exceeds 8
    // MiB.
    const std::string huge(1 << 20, '7');
    // Literals with a zero byte need their length spelled out, because the constructor from a
    // plain pointer would stop at the zero. The first is 21 bytes up to "before", the zero, then
    // 22 more, which makes 44; the junk tail is 1 + 3 + 3 = 7. Change the number together with the
    // text.
    return {
        {"Nesting100000Deep", "<Tuka>" + Repeat("<a>", 100000) + "<log_msg>deep</log_msg>" +
                                  Repeat("</a>", 100000) + "</Tuka>"},
        {"Nesting100000DeepUnclosed", Repeat("<Tuka>", 100000)},
        {"ZeroByteInsideTheLength",
         std::string("<Tuka><log_msg>before\0after</log_msg></Tuka>", 44) + request},
        {"RequestThenZeroByteAndJunk", request + std::string("\0<<<&&&", 7)},
        {"TrailingEF", request + "\xEF"},
        {"TrailingEFInText", "<Tuka><log_msg>x\xEF"},
        {"TrailingEFInAttribute", "<Tuka Type=\"\xEF"},
        {"BareDeclaration", "<?xml "},
        {"BareDeclarationWithBom", "\xEF\xBB\xBF<?xml "},
        {"FortyThousandAttributes", attributes},
        {"MebibyteAttributeValues",
         "<Tuka Delta=\"1\" Type=\"" + huge + "\" Start=\"-" + huge + "\" End=\"" + huge +
             "\"><Logs ID=\"524288\" MaximumLogAge=\"" + huge + "\" MinimumFreeBytes=\"" + huge +
             "\" Level=\"" + huge + "\"/><log_msg level=\"" + huge + "\" Time=\"" + huge +
             "\">big</log_msg></Tuka>"},
        {"MebibyteText", "<Tuka><log_msg>" + huge + "</log_msg></Tuka>"},
        {"HugeCharacterReferences",
         "<Tuka Type=\"&#99999999999;\" Start=\"&#x110000;\" End=\"&#0;\"><Logs ID=\"&#53;24288\"/>"
         "<log_msg level=\"&#99999999999;\">&#99999999999;&#x7FFFFFFF;&#xFFFFFFFFFFFF;&#0;&#;&#x;"
         "&#-5;</log_msg></Tuka>"},
        {"InvalidUtf8",
         "<Tuka \xFF\xFE=\"\xC0\xAF\"><\xED\xA0\x80 a=\"\xF8\x88\x80\x80\x80\"/>"
         "<log_msg>\xFF\xFE\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80</log_msg></Tuka>"},
        {"InvalidUtf8Names",
         "<Tuka Delta=\"1\"><Modules><Module Name=\"\xFF<\xFE\" ID=\"7\"/>"
         "<Module Name=\"a b\" ID=\"196608\"/></Modules></Tuka>"},
        {"UnterminatedEverything", "<Tuka a=\"<!--<![CDATA[<?"},
    };
}

class ReliabilityHostileDocuments : public ::testing::TestWithParam<Hostile> {
  protected:
    // A failed ASSERT leaves this method at once, so core_ can still be null when TearDown runs.
    void SetUp() override {
        std::string error;
        library_ = PluginLibrary::Open(LOGPI_PLUGIN_PATH, &error);
        ASSERT_NE(library_, nullptr) << error;
        core_ = std::make_unique<ReferenceCore>(*library_);
        core_->Load();
        ASSERT_EQ(core_->Open(), 0);
    }
    void TearDown() override {
        if (core_) {
            core_->Close();
            core_->Unload();
        }
    }

    // Members are destroyed in reverse order: the core goes before the library it was built on,
    // and the scratch directory goes last. Keep this order.
    testing::ScratchDirectory scratch_;
    std::unique_ptr<PluginLibrary> library_;
    std::unique_ptr<ReferenceCore> core_;
};

// One call may hold up the core this long; the sanitizers, valgrind and an
// emulator slow it down.
double SlowCall() {
#if __has_include(<valgrind/valgrind.h>)
    // This is a run-time check that yields 0 outside valgrind, so a binary built with the header
    // still falls through to the limits chosen at compile time below.
    if (RUNNING_ON_VALGRIND) return 60.0;
#endif
#if defined(LOGPI_EMULATED)
    return 10.0;
#elif defined(__SANITIZE_ADDRESS__)
    return 5.0;
#else
    return 1.0;
#endif
}

TEST_P(ReliabilityHostileDocuments, AnsweredWithTheDefinedStatus) {
    const Hostile& hostile = GetParam();
    double seconds[3];
    // Stores the elapsed seconds before it returns the status, so all three entries of the array
    // are set even when a status is wrong; the EXPECT checks then let the remaining calls run.
    auto timed = [](double* spent, auto call) {
        const auto started = std::chrono::steady_clock::now();
        const int32_t status = call();
        *spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return status;
    };
    EXPECT_EQ(timed(&seconds[0], [&] { return core_->WriteXml(0x30000, hostile.text); }), 0);
    EXPECT_EQ(core_->lastResult().statusC, 0);
    EXPECT_EQ(timed(&seconds[1], [&] { return core_->Control(hostile.text); }), 0);
    EXPECT_EQ(core_->lastResult().statusB, 0);
    // Drops what the earlier calls sent to the core, so that the messages checked below come from
    // Read alone.
    core_->ClearMessages();
    EXPECT_EQ(timed(&seconds[2], [&] { return core_->Read(0x30000, hostile.text); }), 0);
    EXPECT_EQ(core_->lastResult().statusC, 0);
    // A document that is not taken as a search may produce no message at all. If there are any,
    // the last must be the closing document.
    if (!core_->messages().empty()) {
        EXPECT_EQ(core_->messages().back().text, reliability::kClosingDocument);
    }
    std::printf("hostile %s (%zu bytes): Write %.3f s, IOCTL %.3f s, Read %.3f s\n", hostile.name,
                hostile.text.size(), seconds[0], seconds[1], seconds[2]);
    const char* names[3] = {"Write", "IOCTL", "Read"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(seconds[i], SlowCall()) << names[i] << " holds up the core";
    }

    // Still working.
    EXPECT_EQ(core_->WriteText(0x30000, "still alive"), 0);
    core_->ClearMessages();
    EXPECT_EQ(core_->Read(0x30000, reliability::SearchRequest(0, 2000000000)), 0);
    size_t alive = 0;
    // The needle includes the surrounding angle brackets, so only an element whose whole text is
    // "still alive" counts. A sum of 0 means the write was lost, 2 that it was stored or returned
    // twice.
    for (const auto& message : core_->messages())
        alive += reliability::CountOf(message.text, ">still alive<");
    EXPECT_EQ(alive, 1u);
}

INSTANTIATE_TEST_SUITE_P(Documents, ReliabilityHostileDocuments,
                         ::testing::ValuesIn(HostileDocuments()),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace logpi
