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
constexpr size_t kLongestQuery = 200000;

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

std::vector<std::string> StoredKeysQueries(const std::string& database,
                                           const std::vector<const EntryRow*>& rows) {
    using File = std::tuple<const std::string&, uint16_t, const std::string&>;
    std::map<File, std::vector<uint64_t>> files;
    for (const EntryRow* row : rows) files[File(row->device, row->day, row->file)].push_back(row->offset);
    // Many files' few keys go as one set of tuples, which the server looks
    // up in a hash; an OR of a condition each costs it a second a thousand.
    std::vector<std::string> ranges, keys;
    for (auto& [file, offsets] : files) {
        const std::string device = SqlString(std::get<0>(file));
        const std::string day = "'" + DateText(std::get<1>(file)) + "'";
        const std::string name = SqlString(std::get<2>(file));
        std::sort(offsets.begin(), offsets.end());
        // Another sender's keys are hashes, scattered: a range would read them all.
        if (offsets.size() > kListedOffsets && !std::get<2>(file).empty()) {
            ranges.push_back("(device = " + device + " AND day = toDate(" + day +
                             ") AND file = " + name + " AND offset BETWEEN " +
                             std::to_string(offsets.front()) + " AND " +
                             std::to_string(offsets.back()) + ")");
            continue;
        }
        for (uint64_t offset : offsets) {
            keys.push_back("(" + device + ", " + day + ", " + name + ", " + std::to_string(offset) + ")");
        }
    }
    const std::string select = "SELECT device, day, file, offset FROM " + database + ".entries WHERE ";
    const std::string format = " FORMAT RowBinary";
    std::vector<std::string> queries;
    std::string sql;
    const auto add = [&](const std::string& condition) {
        if (!sql.empty() && sql.size() + condition.size() > kLongestQuery) {
            queries.push_back(sql + format);
            sql.clear();
        }
        sql += sql.empty() ? select : " OR ";
        sql += condition;
    };
    for (const std::string& range : ranges) add(range);
    std::string set;
    for (const std::string& key : keys) {
        if (!set.empty() && set.size() + key.size() > kLongestQuery / 2) {
            add("(device, day, file, offset) IN (" + set + ")");
            set.clear();
        }
        set += set.empty() ? "" : ", ";
        set += key;
    }
    if (!set.empty()) add("(device, day, file, offset) IN (" + set + ")");
    if (!sql.empty()) queries.push_back(sql + format);
    return queries;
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
