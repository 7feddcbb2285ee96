/*
 * Writes rows in ClickHouse's RowBinary form for inserting, and makes the key by which an entry is
 * known. RowBinary carries neither column names nor separators, so the order and width of the
 * appends must be exactly those of the insert's columns. Each AppendRow adds to the end of `out`,
 * so many rows can share one buffer.
 */
#include "host/store/store_rows.h"

#include "host/store/row_binary.h"

namespace logpi::store {

void AppendRow(std::string* out, const EntryRow& row, uint32_t received) {
    AppendString(out, row.device);
    AppendUInt16(out, row.day);
    AppendString(out, row.file);
    AppendUInt64(out, row.offset);
    AppendUInt64(out, row.start);
    AppendUInt32(out, row.instant);
    AppendInt32(out, row.utcOffset);
    AppendInt32(out, row.level);
    AppendUInt32(out, row.moduleId);
    AppendString(out, row.moduleName);
    AppendString(out, row.text);
    AppendUInt32(out, received);
}

// Here `start` precedes `offset`, the reverse of an entry's row; both are 64 bits wide, so a swap
// would go unnoticed.
void AppendRow(std::string* out, const GapRow& row, uint32_t received) {
    AppendString(out, row.device);
    AppendUInt16(out, row.day);
    AppendString(out, row.name);
    AppendString(out, row.file);
    AppendUInt64(out, row.start);
    AppendUInt64(out, row.offset);
    AppendString(out, row.text);
    AppendUInt32(out, row.sent);
    AppendUInt32(out, received);
}

// `skipped` comes after `received`, unlike the other fields.
void AppendRow(std::string* out, const ManifestRow& row, uint32_t received) {
    AppendString(out, row.device);
    AppendUInt16(out, row.day);
    AppendString(out, row.file);
    AppendUInt64(out, row.entries);
    AppendUInt64(out, row.bytes);
    AppendString(out, row.hash);
    AppendUInt32(out, row.sent);
    AppendUInt32(out, received);
    AppendUInt64(out, row.skipped);
}

void AppendRow(std::string* out, const FactsRow& row, uint32_t received) {
    AppendString(out, row.device);
    AppendString(out, row.zone);
    AppendString(out, row.names);
    AppendUInt32(out, row.sent);
    AppendUInt32(out, received);
}

// `received` leads in this row.
void AppendRow(std::string* out, const RejectRow& row, uint32_t received) {
    AppendUInt32(out, received);
    AppendString(out, row.reason);
    AppendString(out, row.raw);
}

// Device, day, file and offset, the fields Select compares; `received` is left out, so an entry
// sent again has the same key.
std::string KeyOf(const EntryRow& row) {
    std::string key;
    // 2 bytes for the day, 8 for the offset and one length byte for each string, enough while they
    // are shorter than 128 bytes.
    key.reserve(row.device.size() + row.file.size() + 12);
    AppendString(&key, row.device);
    AppendUInt16(&key, row.day);
    AppendString(&key, row.file);
    AppendUInt64(&key, row.offset);
    return key;
}

}  // namespace logpi::store
