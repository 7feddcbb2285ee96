// How -g and -G are put to the store: an expression the store's `match`
// reads as the reader does, translated so, or refused.
#include "host/store/text_condition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/reader/reading_query.h"

namespace logpi::store {
namespace {

TEST(StoreExpression, ReadsBytesAsTheReaderDoesOrIsRefused) {
    struct Case {
        const char* name;
        std::string pattern;
        bool ignoreCase;
        const char* expected;  // null: refused
    };
    const std::vector<Case> cases = {
        {"a dot is one byte", "x..y", false, "x\\C\\Cy"},
        {"a dot in a class stays", "[.a-z]+", false, "[.a-z]+"},
        {"a class that opens with ]", "[]x.]", false, "[]x.]"},
        {"a named class", "[[:digit:].]", false, "[[:digit:].]"},
        {"an escaped sign", "a\\.b\\\\", false, "a\\.b\\\\"},
        {"any case", "err.r", true, "(?i)err\\Cr"},
        {"a class leaving out", "x[^a]y", false, nullptr},
        {"a named class leaving out", "[[:^space:]]", false, nullptr},
        {"a byte beyond ASCII", "caf\xc3\xa9.", false, nullptr},
        {"an escape of a letter", "a\\x41", false, nullptr},
        {"an escape in a class", "[\\d]", false, nullptr},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.name);
        std::string why;
        const auto expression = StoreExpression(one.pattern, one.ignoreCase, &why);
        if (one.expected == nullptr) {
            EXPECT_FALSE(expression);
            EXPECT_FALSE(why.empty());
        } else {
            ASSERT_TRUE(expression) << why;
            EXPECT_EQ(*expression, one.expected);
        }
    }
}

TEST(TextCondition, KeepsEveryRowTheReaderMayKeep) {
    // A literal by position; a text with a zero byte always comes back, as the
    // reader looks only at what lies before it.
    EXPECT_EQ(TextCondition("disk", false, TextUse::kFound),
              "(position(text, '\\0') > 0 OR position(text, 'disk') > 0)");
    EXPECT_EQ(TextCondition("Disk", true, TextUse::kLeftOut),
              "(position(text, '\\0') > 0 OR NOT positionCaseInsensitive(text, 'Disk') > 0)");
    // Letters beyond ASCII fold otherwise: the reader alone decides.
    EXPECT_FALSE(TextCondition("caf\xc3\xa9", true, TextUse::kFound));
    // The store folds k to the Kelvin sign: fine to find, not to leave out.
    EXPECT_TRUE(TextCondition("k.", true, TextUse::kFound));
    EXPECT_FALSE(TextCondition("k.", true, TextUse::kLeftOut));
    try {
        TextCondition("x[^a]", false, TextUse::kLeftOut);
        ADD_FAILURE() << "not refused";
    } catch (const reader::QueryError& error) {
        EXPECT_EQ(error.parameter(), "exclude");
    }
}

}  // namespace
}  // namespace logpi::store
