-- The fleet's store on one ClickHouse server: every entry of every device once.
-- `logcore ingest --to URL --create` applies it (each statement is idempotent),
-- with the database of `--database` in place of logpi. SQL that ClickHouse
-- 18.16 (Debian's) and current releases both take; what a current release adds
-- is kept below as comments.

CREATE DATABASE IF NOT EXISTS logpi;

-- One row an entry. The key is where the entry lies on its device: a batch
-- sent twice, or a window the forwarder sends again, replaces rows of the
-- same key when parts merge; reads that must be exact read with FINAL.
CREATE TABLE IF NOT EXISTS logpi.entries (
    device String,          -- the device's name (the message's HOSTNAME)
    day Date,               -- the device's local date: the day file's
    file String,            -- the day file's identity on the device
    offset UInt64,          -- the byte after the entry's line in that file
    start UInt64,           -- the line's first byte: what lies between two is a gap
    instant DateTime,       -- UTC
    utc_offset Int32,       -- the device's offset from UTC then, in seconds
    level Int32,
    module_id UInt32,
    module_name String,     -- empty where the device has no name for it
    text String,            -- bytes as stored on the device
    received DateTime       -- when the centre stored it
) ENGINE = ReplacingMergeTree(received)
PARTITION BY toYYYYMM(day)
ORDER BY (device, day, file, offset);
-- A current release: text String CODEC(ZSTD(3)), device LowCardinality(String),
-- TTL day + INTERVAL 90 DAY, and INDEX text_tokens text TYPE tokenbf_v1(32768, 3, 0)
-- GRANULARITY 4 for -g.

-- Entries per device, hour, level and module, for stats and the timeline.
CREATE TABLE IF NOT EXISTS logpi.entry_counts (
    device String,
    hour DateTime,          -- UTC, the start of the hour
    level Int32,
    module_id UInt32,
    entries UInt64
) ENGINE = SummingMergeTree(entries)
PARTITION BY toYYYYMM(hour)
ORDER BY (device, hour, level, module_id);

CREATE MATERIALIZED VIEW IF NOT EXISTS logpi.entry_counts_feed TO logpi.entry_counts AS
SELECT device, toStartOfHour(instant) AS hour, level, module_id, count() AS entries
FROM logpi.entries
GROUP BY device, hour, level, module_id;

-- What a device says it holds of a day file: its entries and bytes up to an
-- offset, and a hash of those bytes. The newest manifest of a file is the
-- one of the most bytes.
CREATE TABLE IF NOT EXISTS logpi.manifests (
    device String,
    day Date,
    file String,
    entries UInt64,         -- the day file's entries before `bytes`
    bytes UInt64,           -- up to here
    hash String,            -- of bytes 0 to `bytes`, as the forwarder computes it
    sent DateTime,          -- the device's clock, UTC
    received DateTime,
    -- Of the lines before `bytes` that are no entries (damaged on the
    -- device, too long to send): the holes between entries they explain.
    skipped UInt64
) ENGINE = ReplacingMergeTree(received)
PARTITION BY toYYYYMM(day)
ORDER BY (device, day, file, bytes);

-- What a device lost before it could forward it: the bytes of a day file
-- that never arrive, named by where they lay.
CREATE TABLE IF NOT EXISTS logpi.gaps (
    device String,
    day Date,
    name String,            -- the day file's name on the device
    file String,            -- its identity, when the device said it
    start UInt64,           -- the first byte lost
    offset UInt64,          -- the byte after the last
    text String,            -- what the device said of it
    sent DateTime,          -- the device's clock, UTC
    received DateTime
) ENGINE = ReplacingMergeTree(received)
PARTITION BY toYYYYMM(day)
ORDER BY (device, day, name, start);

-- What each device says of itself: the zone of its clock and the names of
-- its modules ("0x10000 Link,0x20000 Modem"), the newest in force.
CREATE TABLE IF NOT EXISTS logpi.devices (
    device String,
    zone String,
    names String,
    sent DateTime,          -- the device's clock, UTC
    received DateTime
) ENGINE = ReplacingMergeTree(received)
ORDER BY device;

-- What reached the centre but could not be read as a message: its bytes as
-- they came, and why.
CREATE TABLE IF NOT EXISTS logpi.rejects (
    received DateTime,
    reason String,
    raw String
) ENGINE = MergeTree
PARTITION BY toYYYYMM(received)
ORDER BY received;
