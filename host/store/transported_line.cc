/*
 * Undoes the escaping of one line in a single pass, hopping from backslash to backslash and
 * copying the stretches between; a line without any is returned as it is, uncopied.
 */
#include "host/store/transported_line.h"

#include <cstring>

namespace logpi::store {

std::string_view MessageOfLine(std::string_view line, std::string* scratch) {
    const char* backslash =
        line.empty() ? nullptr : static_cast<const char*>(std::memchr(line.data(), '\\', line.size()));
    if (backslash == nullptr) return line;
    scratch->clear();
    scratch->reserve(line.size());
    size_t at = 0;
    while (backslash != nullptr) {
        const auto here = static_cast<size_t>(backslash - line.data());
        scratch->append(line.data() + at, here - at);
        at = here + 1;
        // A backslash before anything else was not made by the escaping: kept.
        if (at < line.size() && (line[at] == '\\' || line[at] == 'n')) {
            *scratch += line[at] == 'n' ? '\n' : '\\';
            // Both bytes of a pair are consumed, so in `\\n` the second backslash cannot start a
            // line feed.
            ++at;
        } else {
            *scratch += '\\';
        }
        backslash = at < line.size() ? static_cast<const char*>(
                                           std::memchr(line.data() + at, '\\', line.size() - at))
                                     : nullptr;
    }
    scratch->append(line.data() + at, line.size() - at);
    // One line feed at most is dropped; a line that returned early held no escaped one.
    if (!scratch->empty() && scratch->back() == '\n') scratch->pop_back();
    return *scratch;
}

}  // namespace logpi::store
