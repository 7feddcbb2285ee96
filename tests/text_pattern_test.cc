// What lets the reader pass over lines unparsed: the substring searcher, the
// needles taken from a pattern, and a reading that parses only the lines
// holding them, compared with plain matching of every line.
#include "host/reader/text_pattern.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/reader/entry_filter.h"
#include "host/reader/log_reader.h"
#include "host/reader/needle_search.h"
#include "host/reader/needle_set.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using reader::NeedleSearch;
using reader::TextPattern;

// The place a byte-by-byte search finds.
const char* NaiveFind(std::string_view text, std::string_view needle, bool fold) {
    const auto same = [fold](char a, char b) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        return fold ? lower(a) == lower(b) : a == b;
    };
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < needle.size() && same(text[at + i], needle[i])) ++i;
        if (i == needle.size()) return text.data() + at;
    }
    return nullptr;
}

// Texts and needles from bytes that a careless case rule confuses: letters
// of both cases, the bytes 0x20 away from letters ('@', '[', '`', '{'), and
// Latin-1 letters of both cases, at every length around the 16-byte steps.
TEST(NeedleSearch, FindsWhatAByteByByteSearchFinds) {
    const std::string alphabet = "aAbB@[`{\xc0\xe0\xff ";
    uint32_t seed = 7;
    const auto next = [&seed](size_t below) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<size_t>(seed >> 16) % below;
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text(next(70), ' ');
        for (char& c : text) c = alphabet[next(alphabet.size())];
        std::string needle(1 + next(18), ' ');
        // Mostly taken from the text, so that it is often there.
        if (needle.size() <= text.size() && next(4) != 0) {
            needle = text.substr(next(text.size() - needle.size() + 1), needle.size());
            if (next(2) == 0) needle[next(needle.size())] ^= 0x20;
        } else {
            for (char& c : needle) c = alphabet[next(alphabet.size())];
        }
        for (bool fold : {false, true}) {
            const NeedleSearch search(needle, fold);
            // From a place inside the text, so that loads start unaligned.
            const size_t from = text.empty() ? 0 : next(text.size());
            const std::string_view rest = std::string_view(text).substr(from);
            EXPECT_EQ(search.Find(rest.data(), rest.data() + rest.size()),
                      NaiveFind(rest, needle, fold))
                << "text '" << text << "' from " << from << ", needle '" << needle << "', fold "
                << fold;
        }
    }
    const std::string text = "abc";
    EXPECT_EQ(NeedleSearch("", false).Find(text.data(), text.data() + 3), text.data());
    EXPECT_EQ(NeedleSearch("abcd", false).Find(text.data(), text.data() + 3), nullptr);
}

// RE2 as the reader configures it, matched against every text.
bool PlainMatch(const std::string& pattern, bool ignoreCase, std::string_view text) {
    RE2::Options options;
    options.set_posix_syntax(true);
    options.set_longest_match(true);
    options.set_one_line(true);
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(!ignoreCase);
    const RE2 regex(pattern, options);
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

struct PatternCase {
    std::string pattern;
    bool ignoreCase;
};

const std::vector<PatternCase>& Patterns() {
    static const std::vector<PatternCase> patterns = {
        {"port [0-9]+ (up|down) after [0-9]{3} ms", false},
        {"(link|port) [0-9]+ (up|down)", true},
        {"ERROR|WARN", false},
        {"ERROR|WARN", true},
        {"[Ee]rror", false},
        {"(ab|cd)+e", true},
        {"caf\xe9 ok", true},
        {"\xc9T\xc9", true},
        {"\xc9T\xc9", false},
        {"frames lost", false},
        {"FRAMES lost", true},
        {"x*", false},
        {"^$", false},
        {"^abc$", false},
        {"ok$", true},
        {"[[:digit:]]{3} ms", false},
        {"LV=50", false},
        {"a\nb", false},
    };
    return patterns;
}

// Texts that hold the needles in either case, around them, or not at all.
const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = {
        "Port 17 UP after 120 ms",
        "port 9 down after 512 ms",
        "port 9 sideways after 512 ms",
        "LINK 3 Down",
        "CAF\xc9 OK",
        "caf\xe9 ok",
        "caf\xc9 ok",
        "\xe9t\xe9 \xc9T\xc9",
        "ERROR disk full",
        "error: warn me",
        "Error 7",
        "ABCDE abe",
        "abc",
        "",
        "frames lost: 3",
        "FRAMES LOST",
        "LV=50 in a text",
        "nothing to see",
    };
    return texts;
}

TEST(TextPattern, EveryTextAPatternMatchesHoldsOneOfItsNeedles) {
    for (const PatternCase& c : Patterns()) {
        std::string error;
        const std::optional<TextPattern> pattern =
            TextPattern::Compile(c.pattern, c.ignoreCase, &error);
        ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << error;
        for (const std::string& text : Texts()) {
            ASSERT_EQ(pattern->Matches(text), PlainMatch(c.pattern, c.ignoreCase, text))
                << c.pattern << " in '" << text << "'";
            if (pattern->needles().empty() || !pattern->Matches(text)) continue;
            reader::NeedleSet needles(pattern->needles());
            EXPECT_NE(needles.Find(text.data(), text.data() + text.size(), true), nullptr)
                << c.pattern << " (ignoring case: " << c.ignoreCase << ") in '" << text << "'";
        }
    }
}

// A folder of one day file, read by the reader as a search reads it.
class PrefilteredReading : public ::testing::Test {
  protected:
    static constexpr int64_t kJan5 = 1704412800;  // 2024-01-05 00:00:00 UTC

    std::vector<std::string> Read(const std::string& pattern, bool ignoreCase) {
        reader::LogReader reader(
            {{"gw", logs + "/"}}, {{0x50000, "Pump"}},
            SearchFilter{static_cast<int32_t>(kJan5), static_cast<int32_t>(kJan5 + 86399), 0},
            false, problems);
        reader.Dates();
        const reader::EntryFilter filter({}, {}, pattern, ignoreCase);
        reader::EntryList entries;
        reader::ReadLimits limits;
        limits.filter = &filter;
        reader.ReadDate("20240105", &entries, false, limits);
        std::vector<std::string> texts;
        for (const reader::Entry& entry : entries) texts.push_back(entry.text);
        return texts;
    }

    testing::ScopedTimeZone zone_{"UTC0"};
    testing::ScratchDirectory scratch_;
    const std::string logs = scratch_ / "logs";
    reader::Problems problems{[](const reader::Problem&) {}};
};

// Several blocks of lines of every length, so that needles lie across block
// ends and at the very start and end of lines; the texts every pattern lets
// through are those plain matching of each line's text gives, in order.
TEST_F(PrefilteredReading, FindsTheLinesThatPlainMatchingOfEveryLineFinds) {
    ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
    std::string content;
    std::vector<std::string> written;
    for (size_t i = 0; content.size() < 3 * 65536; ++i) {
        const std::string& text = Texts()[i % Texts().size()];
        const std::string padded =
            i % 3 == 0 ? text : std::string(i * 31 % 200, i % 2 ? 'p' : ' ') + text;
        content += "TM=01:00:00;LV=50;PI=50000;TX=" + padded + "\n";
        written.push_back(padded);
    }
    testing::WriteFile(logs + "/20240105.txt", content);
    for (const PatternCase& c : Patterns()) {
        std::vector<std::string> expected;
        for (const std::string& text : written) {
            if (PlainMatch(c.pattern, c.ignoreCase, text)) expected.push_back(text);
        }
        EXPECT_EQ(Read(c.pattern, c.ignoreCase), expected)
            << c.pattern << " (ignoring case: " << c.ignoreCase << ")";
    }
}

// Threads matching with one pattern together, each also with patterns of its
// own made one after another in the same place: every match is the one of
// the pattern asked.
TEST(TextPattern, ThreadsMatchingTogetherMatchAsOneThreadDoes) {
    std::string error;
    const std::optional<TextPattern> shared =
        TextPattern::Compile("port [0-9] (up|UP)", false, &error);
    ASSERT_TRUE(shared.has_value()) << error;
    const auto text = [](int i) {
        return i % 4 == 0 ? "port 1 up after 5 ms" : "port 1 down after";
    };
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int& mistakes : wrong) {
        threads.emplace_back([&shared, &text, &mistakes] {
            std::optional<TextPattern> own;
            for (int round = 0; round < 40; ++round) {
                std::string ownError;
                own = TextPattern::Compile(round % 2 ? "(down|DOWN) after" : "(up|UP) after", false,
                                           &ownError);
                for (int i = 0; i < 8; ++i) {
                    const bool up = i % 4 == 0;
                    mistakes += own->Matches(text(i)) != (round % 2 ? !up : up);
                    mistakes += shared->Matches(text(i)) != up;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace logpi
