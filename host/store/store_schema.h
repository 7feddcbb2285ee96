// The store's DDL (contrib/clickhouse/logpi-store.sql), built into logcore,
// as the statements that make a database of it. Each is idempotent.
#pragma once

#include <string>
#include <vector>

namespace logpi::store {

// The files' texts, embedded at build time: one server's, and a cluster's
// (contrib/clickhouse/logpi-store-cluster.sql).
extern const char kStoreSchema[];
extern const char kClusterSchema[];

// The statements of one server's schema or, with `cluster`, of the cluster's
// for the cluster of that name, comments left out, with `database` in place
// of logpi (both plain names, see IsPlainName). No statement holds "--" or
// ";" in a text.
std::vector<std::string> SchemaStatements(const std::string& database,
                                          const std::string& cluster = "");

}  // namespace logpi::store
