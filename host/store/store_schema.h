// The store's DDL (contrib/clickhouse/logpi-store.sql), built into logcore,
// as the statements that make a database of it. Each is idempotent.
#pragma once

#include <string>
#include <vector>

namespace logpi::store {

// The file's text, embedded at build time.
extern const char kStoreSchema[];

// Its statements, comments left out, with `database` in place of logpi (a
// plain name, see IsPlainName). No statement holds "--" or ";" in a text.
std::vector<std::string> SchemaStatements(const std::string& database);

}  // namespace logpi::store
