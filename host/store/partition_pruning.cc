/*
 * Works out which monthly partitions are wholly older than a cutoff day and drops them one by one.
 * PruneOlderThan asks system.parts for the active partitions of the tables in kMonthlyTables, lets
 * MonthEndsBefore judge each against today minus the given days, and sends an ALTER TABLE for
 * those that pass. Both sides of that test are whole days since 1970 in UTC.
 */
#include "host/store/partition_pruning.h"

#include <sstream>

namespace logpi::store {
namespace {

// Days since 1970 of the first of a month (H. Hinnant's days_from_civil).
int64_t FirstDayOf(int64_t year, unsigned month) {
    // Years are counted from March, so a leap day falls at a year's end: January 1970 becomes
    // month 10 of 1969 and yields 0.
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

}  // namespace

const std::vector<std::string> kMonthlyTables = {"entries", "entry_counts", "manifests", "gaps",
                                                 "rejects"};

bool MonthEndsBefore(const std::string& partition, int64_t cutoff) {
    if (partition.size() != 6 || partition.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int64_t year = std::stoll(partition.substr(0, 4));
    const auto month = static_cast<unsigned>(std::stoi(partition.substr(4)));
    if (month < 1 || month > 12) return false;
    // The first day after the month may equal the cutoff: "202401" gives 19754, 1 February 2024,
    // and passes from that cutoff on.
    const int64_t next = month == 12 ? FirstDayOf(year + 1, 1) : FirstDayOf(year, month + 1);
    return next <= cutoff;
}

StoreAnswer PruneOlderThan(ClickHouseClient& client, int64_t days, int64_t now,
                           std::vector<DroppedPartition>* dropped) {
    const std::string& database = client.address().database;
    std::string tables;
    for (const std::string& table : kMonthlyTables) {
        tables += (tables.empty() ? "" : ", ") + SqlString(table);
    }
    StoreAnswer answer = client.Send(
        "SELECT DISTINCT table, partition FROM system.parts WHERE active AND database = " +
        SqlString(database) + " AND table IN (" + tables +
        ") ORDER BY table, partition FORMAT TabSeparated");
    if (!answer.ok()) return answer;
    // Division truncates toward zero, so a negative time is shifted to round down: -1 gives day
    // -1, not 0.
    const int64_t today = now >= 0 ? now / 86400 : (now - 86399) / 86400;
    const int64_t cutoff = today - days;
    std::istringstream rows(answer.body);
    std::string row;
    while (std::getline(rows, row)) {
        const size_t tab = row.find('\t');
        if (tab == std::string::npos) continue;
        DroppedPartition partition{row.substr(0, tab), row.substr(tab + 1)};
        if (!MonthEndsBefore(partition.partition, cutoff)) continue;
        answer = client.Send("ALTER TABLE " + database + "." + partition.table +
                             " DROP PARTITION " + partition.partition);
        if (!answer.ok()) return answer;
        dropped->push_back(std::move(partition));
    }
    return answer;
}

}  // namespace logpi::store
