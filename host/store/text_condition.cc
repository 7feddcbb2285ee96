#include "host/store/text_condition.h"

#include <cctype>
#include <cstring>

#include "host/reader/reading_query.h"
#include "host/store/clickhouse_client.h"

namespace logpi::store {
namespace {

// What egrep gives a meaning to, as TextPattern takes it.
bool IsLiteral(const std::string& pattern) {
    return pattern.find_first_of(".[]()*+?{}|^$\\") == std::string::npos;
}

bool IsAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// Escapes that stand for one ASCII byte in both readings.
bool SameEscape(char c) {
    return (std::ispunct(static_cast<unsigned char>(c)) != 0) || std::strchr("tnrfva", c) != nullptr;
}

}  // namespace

std::optional<std::string> StoreExpression(const std::string& pattern, bool ignoreCase,
                                           std::string* why) {
    if (!IsAscii(pattern)) {
        *why = "a byte beyond ASCII is a byte to logcore and part of a character to the store";
        return std::nullopt;
    }
    std::string out = ignoreCase ? "(?i)" : "";
    const size_t size = pattern.size();
    for (size_t i = 0; i < size; ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 < size && !SameEscape(pattern[i + 1])) {
                *why = std::string("the store reads \\") + pattern[i + 1] + " otherwise";
                return std::nullopt;
            }
            out += pattern.substr(i, 2);
            ++i;
        } else if (c == '.') {
            // A character of several bytes is one to the store's `.`.
            out += "\\C";
        } else if (c == '[') {
            size_t j = i + 1;
            if (j < size && pattern[j] == '^') {
                *why = "a class that leaves characters out ([^...]) takes a character of several "
                       "bytes as one in the store";
                return std::nullopt;
            }
            if (j < size && pattern[j] == ']') ++j;
            for (; j < size && pattern[j] != ']'; ++j) {
                if (pattern[j] == '[' && j + 1 < size && pattern[j + 1] == ':') {
                    if (j + 2 < size && pattern[j + 2] == '^') {
                        *why = "a class that leaves characters out ([[:^...:]]) takes a "
                               "character of several bytes as one in the store";
                        return std::nullopt;
                    }
                    const size_t close = pattern.find(":]", j + 2);
                    if (close != std::string::npos) j = close + 1;
                } else if (pattern[j] == '\\' && j + 1 < size) {
                    if (!SameEscape(pattern[j + 1])) {
                        *why = std::string("the store reads \\") + pattern[j + 1] + " otherwise";
                        return std::nullopt;
                    }
                    ++j;
                }
            }
            out += pattern.substr(i, j + 1 - i);
            i = j;
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> TextCondition(const std::string& pattern, bool ignoreCase, TextUse use) {
    const bool found = use == TextUse::kFound;
    std::string condition;
    if (IsLiteral(pattern)) {
        if (ignoreCase && !IsAscii(pattern)) {
            // The store folds ASCII letters alone, the reader Latin-1's too.
            return std::nullopt;
        }
        condition = std::string(ignoreCase ? "positionCaseInsensitive" : "position") + "(text, " +
                    SqlString(pattern) + ") > 0";
    } else {
        std::string why;
        const std::optional<std::string> expression = StoreExpression(pattern, ignoreCase, &why);
        if (!expression) {
            throw reader::QueryError(found ? "grep" : "exclude",
                                     reader::Quoted(pattern) +
                                         " would match otherwise in the store: " + why);
        }
        // With the case ignored the store's letters fold beyond ASCII (k to the
        // Kelvin sign): it finds more, which the reader's filter takes out, but
        // it would also leave out more.
        if (!found && ignoreCase) return std::nullopt;
        condition = "match(text, " + SqlString(*expression) + ")";
    }
    // The reader looks at a text up to its first zero byte only: a text that
    // holds one comes back whatever the condition says.
    return "(position(text, '\\0') > 0 OR " + std::string(found ? "" : "NOT ") + condition + ")";
}

}  // namespace logpi::store
