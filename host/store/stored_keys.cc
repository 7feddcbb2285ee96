#include "host/store/stored_keys.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "host/store/row_binary.h"

namespace logpi::store {
namespace {

// Up to this many offsets a file go as a list; more as their range, which
// the primary key reads as well and keeps the statement short.
constexpr size_t kListedOffsets = 64;

}  // namespace

std::string DateText(uint16_t days) {
    // H. Hinnant's civil_from_days, for dates from 1970 on.
    const int64_t z = int64_t{days} + 719468;
    const int64_t era = z / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = int64_t{yearOfEra} + era * 400 + (month <= 2);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(year), month, day);
    return text;
}

std::string StoredKeysQuery(const std::string& database, const std::vector<const EntryRow*>& rows) {
    if (rows.empty()) return "";
    using File = std::tuple<const std::string&, uint16_t, const std::string&>;
    std::map<File, std::vector<uint64_t>> files;
    for (const EntryRow* row : rows) files[File(row->device, row->day, row->file)].push_back(row->offset);
    std::string sql = "SELECT device, day, file, offset FROM " + database + ".entries WHERE ";
    bool first = true;
    for (auto& [file, offsets] : files) {
        sql += first ? "(" : " OR (";
        first = false;
        sql += "device = " + SqlString(std::get<0>(file)) + " AND day = toDate('" +
               DateText(std::get<1>(file)) + "') AND file = " + SqlString(std::get<2>(file));
        std::sort(offsets.begin(), offsets.end());
        if (offsets.size() <= kListedOffsets) {
            sql += " AND offset IN (";
            for (size_t i = 0; i < offsets.size(); ++i) {
                if (i > 0) sql += ',';
                sql += std::to_string(offsets[i]);
            }
            sql += "))";
        } else {
            sql += " AND offset BETWEEN " + std::to_string(offsets.front()) + " AND " +
                   std::to_string(offsets.back()) + ")";
        }
    }
    sql += " FORMAT RowBinary";
    return sql;
}

bool ReadStoredKeys(const std::string& answer, std::unordered_set<std::string>* keys) {
    RowBinaryReader reader(answer);
    while (!reader.done()) {
        std::string_view device, file;
        uint16_t day;
        uint64_t offset;
        if (!reader.ReadString(&device) || !reader.ReadUInt16(&day) || !reader.ReadString(&file) ||
            !reader.ReadUInt64(&offset)) {
            return false;
        }
        std::string key;
        AppendString(&key, device);
        AppendUInt16(&key, day);
        AppendString(&key, file);
        AppendUInt64(&key, offset);
        keys->insert(std::move(key));
    }
    return true;
}

}  // namespace logpi::store
