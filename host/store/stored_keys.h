// Which of a batch's entries the store already holds, so that a batch sent
// again (rsyslog re-sends what it saw no confirmation of) stores and counts
// each entry once: entry_counts counts every row an INSERT brings, before
// ReplacingMergeTree would merge the same keys away. One SELECT per batch,
// on the table's own order: a range of offsets per device, day and file, or
// a set of whole keys for few or scattered ones.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "host/store/clickhouse_client.h"
#include "host/store/store_rows.h"

namespace logpi::store {

// The SELECTs of the stored keys among `rows`' (RowBinary, as KeyOf makes
// them), as many as keep each below the server's max_query_size (256 KiB
// by default); none when `rows` is empty.
std::vector<std::string> StoredKeysQueries(const std::string& database,
                                           const std::vector<const EntryRow*>& rows);

// Reads the answer of that query into `keys`; false when it is no such answer.
bool ReadStoredKeys(const std::string& answer, std::unordered_set<std::string>* keys);

// "2027-01-03": a Date's days since 1970 as ClickHouse writes it.
std::string DateText(uint16_t days);

}  // namespace logpi::store
