/*
 * Cuts the embedded schema text into single statements at its semicolons, with comments dropped,
 * and then writes the caller's database name over logpi.
 */
#include "host/store/store_schema.h"

#include <sstream>

namespace logpi::store {

std::vector<std::string> SchemaStatements(const std::string& database) {
    std::vector<std::string> statements;
    std::string current, line;
    std::istringstream lines{std::string(kStoreSchema)};
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find("--"));
        for (const char c : line) {
            if (c != ';') {
                current += c;
                continue;
            }
            // Blank pieces are skipped, and text after the last semicolon is never pushed.
            if (current.find_first_not_of(" \n") != std::string::npos) statements.push_back(current);
            current.clear();
        }
        current += '\n';
    }
    for (std::string& statement : statements) {
        for (size_t at = 0; (at = statement.find("logpi.", at)) != std::string::npos;) {
            statement.replace(at, 5, database);
            // Steps past the inserted name and its dot: with a database called "xlogpi" the search
            // would otherwise find "logpi." inside it again, without end.
            at += database.size() + 1;
        }
        const std::string named = "DATABASE IF NOT EXISTS logpi";
        const size_t at = statement.find(named);
        if (at != std::string::npos) statement.replace(at + named.size() - 5, 5, database);
    }
    return statements;
}

}  // namespace logpi::store
