// What the store is asked of an entry's text for -g and -G: a condition in
// ClickHouse's SQL on the column `text` that keeps every row the reader's
// own TextPattern would keep, so that the reader's filter, run after it on
// what comes back, decides alone. The store's `match` reads an expression
// over UTF-8 characters, the reader's over bytes: an expression is handed
// over only where both read it alike, translated so, and refused otherwise.
#pragma once

#include <optional>
#include <string>

namespace logpi::store {

enum class TextUse {
    kFound,     // -g: rows whose text it matches
    kLeftOut,   // -G: rows whose text it does not match
};

// The condition for `pattern` (as TextPattern reads it, already compiled
// there) used as `use`; nothing when the store cannot narrow exactly and the
// reader's filter must look at every row. Throws a reader::QueryError naming
// "grep" or "exclude" for an expression the store would read otherwise.
std::optional<std::string> TextCondition(const std::string& pattern, bool ignoreCase, TextUse use);

// The expression as the store's `match` reads it alike: each `.` as `\C`
// (one byte), `(?i)` before it with `ignoreCase`; nothing, with `*why` set,
// for one that holds a byte beyond ASCII, a class that leaves characters out
// ([^...], [[:^alpha:]]) or an escape other than of an ASCII sign or \t, \n,
// \r, \f, \v, \a.
std::optional<std::string> StoreExpression(const std::string& pattern, bool ignoreCase,
                                           std::string* why);

}  // namespace logpi::store
