#include "host/store/transported_line.h"

#include <cstring>

namespace logpi::store {

std::string_view MessageOfLine(std::string_view line, std::string* scratch) {
    if (line.empty() || std::memchr(line.data(), '\\', line.size()) == nullptr) return line;
    scratch->clear();
    scratch->reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // A backslash before anything else was not made by the escaping: kept.
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == 'n')) {
            c = line[++i] == 'n' ? '\n' : '\\';
        }
        *scratch += c;
    }
    if (!scratch->empty() && scratch->back() == '\n') scratch->pop_back();
    return *scratch;
}

}  // namespace logpi::store
