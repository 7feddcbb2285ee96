/*
 * Compares what the store holds of each device's day files with what the devices' manifests say.
 * ReadFleetStatus gathers the devices, the stored entries and the manifests in three grouped
 * queries, joined in memory by device, day and file. Files whose counts agree are settled from
 * those alone; the others cost further queries, and JudgeDay decides on their line positions. The
 * result is ordered by device, day and file, as the maps are.
 */
#include "host/store/fleet_status.h"

#include <ctime>
#include <map>
#include <tuple>

#include "host/reader/command_error.h"

namespace logpi::store {
namespace {

using Row = std::vector<std::string>;

// The rows of a small answer in TabSeparated; the store's fields here hold
// no tab, line feed or backslash but in a device's or a file's name, which
// come back escaped and are unescaped.
std::vector<Row> Select(ClickHouseClient& client, const std::string& sql) {
    std::string body;
    const StoreAnswer answer =
        client.Stream(sql + " FORMAT TabSeparated", [&](const char* data, size_t size) {
            body.append(data, size);
            return true;
        });
    // Thrown before parsing, so rows that came ahead of a failure are never returned as an answer.
    if (!answer.ok()) throw reader::Failure(answer.Describe(client.address()));
    std::vector<Row> rows;
    // A row starts with one empty field, a tab adds another and a line feed ends the row. Empty
    // fields therefore keep their place, and callers can address columns by index.
    Row row(1);
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\n') {
            rows.push_back(std::move(row));
            row.assign(1, "");
        } else if (c == '\t') {
            row.emplace_back();
        } else if (c == '\\' && i + 1 < body.size()) {
            // The escaped byte is consumed here together with its backslash, so an escaped tab or
            // line feed lands in the field and does not split it. An escaped backslash gives one
            // backslash.
            const char next = body[++i];
            row.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == '0' ? '\0' : next;
        } else {
            row.back() += c;
        }
    }
    return rows;
}

// Throws if the text does not start with a number.
uint64_t Number(const std::string& text) { return std::stoull(text); }

// A condition to append to an existing WHERE, such as " AND device IN ('a', 'b')". An empty list
// gives no condition and so selects every device.
std::string DeviceFilter(const FleetStatusQuery& query) {
    if (query.devices.empty()) return "";
    std::string in = " AND device IN (";
    for (size_t i = 0; i < query.devices.size(); ++i) {
        in += (i > 0 ? ", " : "") + SqlString(query.devices[i]);
    }
    return in + ")";
}

// Days since 1970-01-01, which is day 0; 1970-01-02 gives 1. Working in UTC makes each day exactly
// 86400 seconds, so the division and DayText's multiplication match.
int64_t DayNumber(const std::string& day) {
    std::tm tm{};
    if (day.size() != 10 ||
        std::sscanf(day.c_str(), "%4d-%2d-%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3) {
        throw reader::UsageError("'" + day + "' is no day (YYYY-MM-DD)");
    }
    // std::tm counts years from 1900 and months from 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&tm)) / 86400;
}

std::string DayText(int64_t number) {
    const auto seconds = static_cast<time_t>(number * 86400);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

}  // namespace

// Both ends are included; a first day after the last gives an empty list.
std::vector<std::string> DaysBetween(const std::string& first, const std::string& last) {
    std::vector<std::string> days;
    for (int64_t day = DayNumber(first), end = DayNumber(last); day <= end; ++day) {
        days.push_back(DayText(day));
    }
    return days;
}

std::vector<DeviceStatus> ReadFleetStatus(ClickHouseClient& client, const FleetStatusQuery& query) {
    const std::string db = client.address().database + ".";
    const std::vector<std::string> days = DaysBetween(query.firstDay, query.lastDay);
    const std::string devices = DeviceFilter(query);
    const std::string range = " WHERE day >= toDate(" + SqlString(query.firstDay) +
                              ") AND day <= toDate(" + SqlString(query.lastDay) + ")" + devices;

    std::map<std::string, DeviceStatus> byDevice;
    // Devices asked for by name are entered first, so they appear in the result even when the
    // store has no row of them.
    for (const std::string& device : query.devices) byDevice[device].device = device;
    // Heard at any time: a device silent for every day asked is still named.
    for (const Row& row :
         Select(client,
                "SELECT device, toUnixTimestamp(max(received)) FROM (SELECT device, "
                "received FROM " +
                    db + "entries WHERE 1" + devices + " UNION ALL SELECT device, received FROM " +
                    db + "manifests WHERE 1" + devices + ") GROUP BY device")) {
        DeviceStatus& status = byDevice[row.at(0)];
        status.device = row.at(0);
        status.lastHeard = static_cast<int64_t>(Number(row.at(1)));
    }

    using Key = std::tuple<std::string, std::string, std::string>;  // device, day, file
    std::map<Key, StoredFile> files;
    // The highest stored offset of each file, compared below with the end of its manifest. A file
    // without stored entries has no element here.
    std::map<Key, uint64_t> lastOffsets;
    for (const Row& row : Select(client,
                                 "SELECT device, toString(day), file, uniqExact(offset), "
                                 "max(offset) FROM " +
                                     db + "entries" + range + " GROUP BY device, day, file")) {
        // uniqExact counts distinct offsets, so an entry stored twice counts once.
        StoredFile& file = files[{row.at(0), row.at(1), row.at(2)}];
        file.file = row.at(2);
        file.entries = Number(row.at(3));
        lastOffsets[{row.at(0), row.at(1), row.at(2)}] = Number(row.at(4));
    }
    for (const Row& row :
         Select(client,
                "SELECT device, toString(day), file, max(bytes), argMax(entries, bytes), "
                "argMax(skipped, bytes) FROM " +
                    db + "manifests" + range + " GROUP BY device, day, file")) {
        // May create the element: a file known only from its manifest is judged too.
        StoredFile& file = files[{row.at(0), row.at(1), row.at(2)}];
        file.file = row.at(2);
        file.manifest = true;
        // A file can have several manifests. The one reaching furthest counts, and argMax takes
        // its entries and skipped from that one. The columns come as bytes, entries, skipped,
        // while DayManifest wants entries first, hence the order 4, 3, 5.
        file.told = DayManifest{Number(row.at(4)), Number(row.at(3)), Number(row.at(5))};
    }

    for (auto& [key, file] : files) {
        const auto& [device, day, id] = key;
        if (!file.manifest) continue;
        const auto last = lastOffsets.find(key);
        // Entries can be stored beyond the manifest's end, and the total count then says nothing
        // about the part it describes.
        const bool within = last == lastOffsets.end() || last->second <= file.told.bytes;
        if (within && file.entries == file.told.entries) {
            // The verdict's state is left at its default, kComplete.
            file.verdict.stored = file.entries;
            continue;
        }
        // Where the stored lines lie: asked only of a file that lacks entries.
        const std::string where = " WHERE device = " + SqlString(device) + " AND day = toDate(" +
                                  SqlString(day) + ") AND file = " + SqlString(id) +
                                  " AND offset <= " + std::to_string(file.told.bytes);
        // Counts again up to the manifest's end only. With a manifest of 10 entries in 1000 bytes
        // and 12 stored up to offset 1200, the 12 prove nothing; 10 at or below 1000 make the file
        // complete.
        if (!within) {
            const std::vector<Row> count =
                Select(client, "SELECT uniqExact(offset) FROM " + db + "entries" + where);
            if (!count.empty() && Number(count[0].at(0)) >= file.told.entries) {
                file.verdict.stored = Number(count[0].at(0));
                continue;
            }
        }
        std::vector<StoredLine> lines;
        // Grouping and ordering by offset give JudgeDay what it requires: each line once, in file
        // order, none past the manifest's bytes.
        for (const Row& row : Select(client, "SELECT offset, any(start) FROM " + db + "entries" +
                                                 where + " GROUP BY offset ORDER BY offset")) {
            // The query returns the offset first, StoredLine begins with the start.
            lines.push_back({Number(row.at(1)), Number(row.at(0))});
        }
        file.verdict = JudgeDay(file.told, lines);
    }

    std::vector<DeviceStatus> statuses;
    for (auto& [name, status] : byDevice) {
        for (const std::string& day : days) {
            // Every day asked gets an element, with an empty file list where nothing is known.
            DeviceDay entry{day, {}};
            // An empty file name sorts before all others, so this finds the first file of the
            // device and day; the keys that share both follow directly.
            for (auto it = files.lower_bound({name, day, ""});
                 it != files.end() && std::get<0>(it->first) == name &&
                 std::get<1>(it->first) == day;
                 ++it) {
                entry.files.push_back(it->second);
            }
            status.days.push_back(std::move(entry));
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

}  // namespace logpi::store
