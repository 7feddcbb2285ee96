// `logcore ingest --prune-older-than DAYS`: the store's tables are
// partitioned by month (ClickHouse 18.16 has no TTL), so what is dropped is
// whole months, each only once every day of it is older than DAYS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/store/clickhouse_client.h"

namespace logpi::store {

// The tables of the schema, each partitioned by toYYYYMM of a date of its rows.
extern const std::vector<std::string> kMonthlyTables;

// Whether month `partition` ("YYYYMM") ends before day `cutoff` (days
// since 1970): its last day is older. Anything that is no month: false.
bool MonthEndsBefore(const std::string& partition, int64_t cutoff);

struct DroppedPartition {
    std::string table, partition;
};

// Drops the months of the address's database that end before `days` days
// before `now` (seconds since 1970, UTC). An answer not ok: what failed,
// `dropped` holding what was dropped until then.
StoreAnswer PruneOlderThan(ClickHouseClient& client, int64_t days, int64_t now,
                           std::vector<DroppedPartition>* dropped);

}  // namespace logpi::store
