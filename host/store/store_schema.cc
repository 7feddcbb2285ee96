#include "host/store/store_schema.h"

#include <sstream>

namespace logpi::store {

namespace {

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size()) {
        text->replace(at, from.size(), to);
    }
}

}  // namespace

std::vector<std::string> SchemaStatements(const std::string& database,
                                          const std::string& cluster) {
    std::vector<std::string> statements;
    std::string current, line;
    std::istringstream lines{std::string(cluster.empty() ? kStoreSchema : kClusterSchema)};
    while (std::getline(lines, line)) {
        line = line.substr(0, line.find("--"));
        for (const char c : line) {
            if (c != ';') {
                current += c;
                continue;
            }
            if (current.find_first_not_of(" \n") != std::string::npos) statements.push_back(current);
            current.clear();
        }
        current += '\n';
    }
    for (std::string& statement : statements) {
        for (size_t at = 0; (at = statement.find("logpi.", at)) != std::string::npos;) {
            statement.replace(at, 5, database);
            at += database.size() + 1;
        }
        const std::string named = "DATABASE IF NOT EXISTS logpi";
        const size_t at = statement.find(named);
        if (at != std::string::npos) statement.replace(at + named.size() - 5, 5, database);
        if (cluster.empty()) continue;
        ReplaceAll(&statement, "Distributed(logpi_fleet, logpi, ",
                   "Distributed(" + cluster + ", " + database + ", ");
        ReplaceAll(&statement, "ON CLUSTER logpi_fleet", "ON CLUSTER " + cluster);
        // Two databases of one cluster keep their replicas apart in ZooKeeper.
        ReplaceAll(&statement, "/{shard}/logpi/", "/{shard}/" + database + "/");
    }
    return statements;
}

}  // namespace logpi::store
