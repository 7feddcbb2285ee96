-- The fleet's store on a cluster: shards of replicated tables, and over them
-- tables of the single server's names that reach every shard, so ingest and
-- the readings run unchanged against any of its servers. Every server's
-- configuration names the cluster (remote_servers, internal_replication on),
-- ZooKeeper, distributed_ddl, and its macros {shard} and {replica}; see
-- docs/fleet.md. `logcore ingest --to URL --create --cluster NAME` applies it
-- through one server, with NAME in place of logpi_fleet and the database of
-- `--database` in place of logpi. Entries are spread by a hash of the device:
-- a device's entries, and so each key's rows, stay on one shard, where FINAL
-- and the replacing of a re-sent batch work as on one server.

CREATE DATABASE IF NOT EXISTS logpi ON CLUSTER logpi_fleet;

CREATE TABLE IF NOT EXISTS logpi.entries_local ON CLUSTER logpi_fleet (
    device String,
    day Date,
    file String,
    offset UInt64,
    start UInt64,
    instant DateTime,
    utc_offset Int32,
    level Int32,
    module_id UInt32,
    module_name String,
    text String,
    received DateTime
) ENGINE = ReplicatedReplacingMergeTree('/clickhouse/tables/{shard}/logpi/entries', '{replica}', received)
PARTITION BY toYYYYMM(day)
ORDER BY (device, day, file, offset);

CREATE TABLE IF NOT EXISTS logpi.entries ON CLUSTER logpi_fleet AS logpi.entries_local
ENGINE = Distributed(logpi_fleet, logpi, entries_local, cityHash64(device));

CREATE TABLE IF NOT EXISTS logpi.entry_counts_local ON CLUSTER logpi_fleet (
    device String,
    hour DateTime,
    level Int32,
    module_id UInt32,
    entries UInt64
) ENGINE = ReplicatedSummingMergeTree('/clickhouse/tables/{shard}/logpi/entry_counts', '{replica}', entries)
PARTITION BY toYYYYMM(hour)
ORDER BY (device, hour, level, module_id);

-- Fed where a batch lands; the replicas take its counts by replication.
CREATE MATERIALIZED VIEW IF NOT EXISTS logpi.entry_counts_feed ON CLUSTER logpi_fleet
TO logpi.entry_counts_local AS
SELECT device, toStartOfHour(instant) AS hour, level, module_id, count() AS entries
FROM logpi.entries_local
GROUP BY device, hour, level, module_id;

CREATE TABLE IF NOT EXISTS logpi.entry_counts ON CLUSTER logpi_fleet AS logpi.entry_counts_local
ENGINE = Distributed(logpi_fleet, logpi, entry_counts_local, cityHash64(device));

CREATE TABLE IF NOT EXISTS logpi.manifests_local ON CLUSTER logpi_fleet (
    device String,
    day Date,
    file String,
    entries UInt64,
    bytes UInt64,
    hash String,
    sent DateTime,
    received DateTime,
    skipped UInt64
) ENGINE = ReplicatedReplacingMergeTree('/clickhouse/tables/{shard}/logpi/manifests', '{replica}', received)
PARTITION BY toYYYYMM(day)
ORDER BY (device, day, file, bytes);

CREATE TABLE IF NOT EXISTS logpi.manifests ON CLUSTER logpi_fleet AS logpi.manifests_local
ENGINE = Distributed(logpi_fleet, logpi, manifests_local, cityHash64(device));

CREATE TABLE IF NOT EXISTS logpi.gaps_local ON CLUSTER logpi_fleet (
    device String,
    day Date,
    name String,
    file String,
    start UInt64,
    offset UInt64,
    text String,
    sent DateTime,
    received DateTime
) ENGINE = ReplicatedReplacingMergeTree('/clickhouse/tables/{shard}/logpi/gaps', '{replica}', received)
PARTITION BY toYYYYMM(day)
ORDER BY (device, day, name, start);

CREATE TABLE IF NOT EXISTS logpi.gaps ON CLUSTER logpi_fleet AS logpi.gaps_local
ENGINE = Distributed(logpi_fleet, logpi, gaps_local, cityHash64(device));

CREATE TABLE IF NOT EXISTS logpi.devices_local ON CLUSTER logpi_fleet (
    device String,
    zone String,
    names String,
    sent DateTime,
    received DateTime
) ENGINE = ReplicatedReplacingMergeTree('/clickhouse/tables/{shard}/logpi/devices', '{replica}', received)
ORDER BY device;

CREATE TABLE IF NOT EXISTS logpi.devices ON CLUSTER logpi_fleet AS logpi.devices_local
ENGINE = Distributed(logpi_fleet, logpi, devices_local, cityHash64(device));

CREATE TABLE IF NOT EXISTS logpi.rejects_local ON CLUSTER logpi_fleet (
    received DateTime,
    reason String,
    raw String
) ENGINE = ReplicatedMergeTree('/clickhouse/tables/{shard}/logpi/rejects', '{replica}')
PARTITION BY toYYYYMM(received)
ORDER BY received;

CREATE TABLE IF NOT EXISTS logpi.rejects ON CLUSTER logpi_fleet AS logpi.rejects_local
ENGINE = Distributed(logpi_fleet, logpi, rejects_local, rand());
