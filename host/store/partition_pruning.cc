#include "host/store/partition_pruning.h"

#include <ctime>
#include <sstream>

namespace logpi::store {
namespace {

// Days since 1970 of the first of a month (H. Hinnant's days_from_civil).
int64_t FirstDayOf(int64_t year, unsigned month) {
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
    const int64_t next = month == 12 ? FirstDayOf(year + 1, 1) : FirstDayOf(year, month + 1);
    return next <= cutoff;
}

namespace {

// The column each table is partitioned by the month of.
const char* MonthColumnOf(const std::string& table) {
    if (table == "entry_counts") return "hour";
    if (table == "rejects") return "received";
    return "day";
}

std::string DateText(int64_t day) {
    const int64_t seconds = day * 86400;
    const time_t at = static_cast<time_t>(seconds);
    struct tm date;
    gmtime_r(&at, &date);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &date);
    return text;
}

// Each table's months in the address's database, as one server holds them.
StoreAnswer ServerMonths(ClickHouseClient& client, std::string* rows) {
    std::string tables;
    for (const std::string& table : kMonthlyTables) {
        tables += (tables.empty() ? "" : ", ") + SqlString(table);
    }
    StoreAnswer answer = client.Send(
        "SELECT DISTINCT table, partition FROM system.parts WHERE active AND database = " +
        SqlString(client.address().database) + " AND table IN (" + tables +
        ") ORDER BY table, partition FORMAT TabSeparated");
    if (answer.ok()) *rows = answer.body;
    return answer;
}

// The same for a cluster, asked of the tables over the shards: only the old
// rows are looked at, and the months' bounds spare most of those.
StoreAnswer ClusterMonths(ClickHouseClient& client, int64_t cutoff, std::string* rows) {
    StoreAnswer answer;
    for (const std::string& table : kMonthlyTables) {
        const std::string column = MonthColumnOf(table);
        answer = client.Send("SELECT DISTINCT toYYYYMM(" + column + ") FROM " +
                             client.address().database + "." + table + " WHERE toDate(" + column +
                             ") < toDate(" + SqlString(DateText(cutoff)) +
                             ") FORMAT TabSeparated");
        if (!answer.ok()) return answer;
        std::istringstream months(answer.body);
        for (std::string month; std::getline(months, month);) *rows += table + "\t" + month + "\n";
    }
    return answer;
}

}  // namespace

StoreAnswer PruneOlderThan(ClickHouseClient& client, const std::string& cluster, int64_t days,
                           int64_t now, std::vector<DroppedPartition>* dropped) {
    const std::string& database = client.address().database;
    const int64_t today = now >= 0 ? now / 86400 : (now - 86399) / 86400;
    const int64_t cutoff = today - days;
    std::string found;
    StoreAnswer answer =
        cluster.empty() ? ServerMonths(client, &found) : ClusterMonths(client, cutoff, &found);
    if (!answer.ok()) return answer;
    std::istringstream rows(found);
    std::string row;
    while (std::getline(rows, row)) {
        const size_t tab = row.find('\t');
        if (tab == std::string::npos) continue;
        DroppedPartition partition{row.substr(0, tab), row.substr(tab + 1)};
        if (!MonthEndsBefore(partition.partition, cutoff)) continue;
        answer = client.Send("ALTER TABLE " + database + "." + partition.table +
                             (cluster.empty() ? "" : "_local ON CLUSTER " + cluster) +
                             " DROP PARTITION " + partition.partition);
        if (!answer.ok()) return answer;
        dropped->push_back(std::move(partition));
    }
    return answer;
}

}  // namespace logpi::store
