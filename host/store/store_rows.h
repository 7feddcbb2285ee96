// What a message becomes in the store: a row of one of its tables, in the
// columns' order of contrib/clickhouse/logpi-store.sql, and the row as
// RowBinary. `received` is the batch's, given when it is stored.
#pragma once

#include <cstdint>
#include <string>

namespace logpi::store {

// Dates as ClickHouse's Date (days since 1970-01-01) and DateTime (seconds
// since 1970, UTC), the forms RowBinary carries.
struct EntryRow {
    std::string device;
    uint16_t day = 0;
    std::string file;    // the day file's identity on the device; "" when unknown
    uint64_t offset = 0;  // the byte after the entry's line
    uint64_t start = 0;   // the line's first byte; 0 when unknown
    uint32_t instant = 0;
    int32_t utcOffset = 0;  // seconds
    int32_t level = 0;
    uint32_t moduleId = 0;
    std::string moduleName;
    std::string text;  // the bytes the device stored
};

// Bytes `start` to `offset` of day file `name` that never reach the store.
struct GapRow {
    std::string device;
    uint16_t day = 0;
    std::string name;  // the day file's name on the device
    std::string file;  // its identity, when the message says it
    uint64_t start = 0, offset = 0;
    std::string text;  // what the device said of it
    uint32_t sent = 0;
};

struct ManifestRow {
    std::string device;
    uint16_t day = 0;
    std::string file;
    uint64_t entries = 0, bytes = 0;
    std::string hash;
    uint32_t sent = 0;
    uint64_t skipped = 0;  // bytes of lines that are no entries; 0 when not said
};

// What a device says of itself: the zone of its clock, its module names
// ("0x10000 Link,0x20000 Modem"). The newest is the one in force.
struct FactsRow {
    std::string device;
    std::string zone;
    std::string names;
    uint32_t sent = 0;
};

struct RejectRow {
    std::string reason;
    std::string raw;  // the line as it came
};

void AppendRow(std::string* out, const EntryRow& row, uint32_t received);
void AppendRow(std::string* out, const GapRow& row, uint32_t received);
void AppendRow(std::string* out, const ManifestRow& row, uint32_t received);
void AppendRow(std::string* out, const FactsRow& row, uint32_t received);
void AppendRow(std::string* out, const RejectRow& row, uint32_t received);

// An entry's key, (device, day, file, offset), as RowBinary: how a lookup of
// stored keys answers, so that both compare byte for byte.
std::string KeyOf(const EntryRow& row);

}  // namespace logpi::store
