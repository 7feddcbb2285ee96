/*
 * Answers one request from the ClickHouse store by building SQL, streaming rows back and turning
 * them into the reader's entries. The constructor settles which devices are read and whether SQL
 * alone decides a match (exact_). Where supplies the conditions that the entry queries share;
 * Stream decodes their rows, drops neighbouring copies of a key and hands the rest to a callback,
 * where filter_ and exclusion_ are applied. When exact_ holds, skipping and counting are largely
 * left to the store; otherwise the rows are fetched and judged here. Failed answers become a
 * reader::Failure.
 */
#include "host/viewer/store_view.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <tuple>

#include "host/reader/command_error.h"
#include "host/reader/level_label.h"
#include "host/reader/module_label.h"
#include "host/reader/module_names.h"
#include "host/store/central_line.h"
#include "host/store/row_binary_stream.h"
#include "host/viewer/request_control.h"

namespace logpi::viewer {
namespace {

// The columns Stream reads, in this order, as RowBinary.
constexpr const char* kEntryColumns =
    "device, toYYYYMMDD(day), file, offset, start, toUInt32(instant), utc_offset, level, module_id, "
    "module_name, text, toUInt32(received)";

// Entries of one time by device, then by place in the day file: as a
// reading of the tree orders the entries of its folders.
constexpr const char* kShownOrder = "instant, device, file, offset";
constexpr const char* kNewestOrder = "instant DESC, device DESC, file DESC, offset DESC";

// The entries of a group, each key once however often the store received
// it: as exact as FINAL (a key's copies are alike), and several times faster.
constexpr const char* kKeysCounted = "toUInt64(uniqExact(device, file, offset))";

// Takes the answer by value so that its body can be moved out. A failed answer is thrown here, so
// callers go on to parse only the body of a successful one.
std::string Answered(store::StoreAnswer answer, const store::StoreAddress& address) {
    if (!answer.ok()) throw reader::Failure(answer.Describe(address));
    return std::move(answer.body);
}

// A newline ends a line and starts no new one: "20240130\n20240131\n" gives two lines, and an
// empty body gives none, which Dates returns as an empty list.
std::vector<std::string> TabLines(const std::string& body) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < body.size()) {
        const size_t end = body.find('\n', at);
        lines.push_back(body.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? body.size() : end + 1;
    }
    return lines;
}

// Needs the eight digits of YYYYMMDD: "20240131" becomes toDate('2024-01-31').
std::string DaySql(const std::string& date) {
    return "toDate('" + date.substr(0, 4) + '-' + date.substr(4, 2) + '-' + date.substr(6, 2) +
           "')";
}

}  // namespace

// Puts the device before the day, which is enough for a map key but is not the order shown, where
// date and time come first.
bool StoreKey::operator<(const StoreKey& other) const {
    return std::tie(device, day, file, offset) <
           std::tie(other.device, other.day, other.file, other.offset);
}

bool StoreKey::operator==(const StoreKey& other) const {
    return device == other.device && day == other.day && file == other.file &&
           offset == other.offset;
}

std::vector<std::pair<std::string, uint64_t>> StoreView::DeviceCounts(
    const store::StoreAddress& address) {
    store::ClickHouseClient client(address);
    // The hourly counts hold a row per device and hour, not per entry.
    const std::string body = Answered(
        client.Send("SELECT device, sum(entries) FROM entry_counts GROUP BY device "
                    "ORDER BY device FORMAT TabSeparated"),
        address);
    std::vector<std::pair<std::string, uint64_t>> devices;
    for (const std::string& line : TabLines(body)) {
        const size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        // Device names are host names: nothing TabSeparated escapes.
        devices.emplace_back(line.substr(0, tab), std::stoull(line.substr(tab + 1)));
    }
    return devices;
}

StoreView::StoreView(const store::StoreAddress& address,
                     const std::vector<reader::ModuleName>& modules, const ViewQuery& query,
                     std::vector<std::string> allDevices)
    : client_(address),
      query_(query),
      modules_(modules),
      filter_(query.moduleNames, query.moduleIds, query.grep, query.ignoreCase),
      exclusion_(query) {
    if (query.highestLevel) filter_.KeepLevelsUpTo(*query.highestLevel);
    filter_.LeaveOutModules(query.excludedModuleNames, query.excludedModuleIds);
    const std::vector<size_t> chosen = reader::ChosenFolders(query, allDevices);
    // When the query narrows nothing, RangeWhere leaves the device condition out of the SQL
    // altogether.
    allDevices_ = chosen.size() == allDevices.size();
    // Stream finds a device's folder by binary search in this list, so the names must stay
    // ascending, as DeviceCounts delivers them.
    for (size_t place : chosen) devices_.push_back(allDevices[place]);
    // The built-in names go last, so that a search for an id meets a name given by the caller
    // first, and ModuleName can tell the two kinds apart by their place.
    for (const reader::NamedModule& named : reader::BuiltInModuleNames()) {
        modules_.push_back({named.id, named.name});
    }
    // Module names decide by name, which the store holds only where the
    // device named the module; ids, levels and the range it holds exactly.
    exact_ = query.moduleNames.empty() && query.excludedModuleNames.empty() &&
             query.grep.empty() && exclusion_.empty();
}

std::string StoreView::Where() const { return RangeWhere() + FilterWhere(); }

// Both time bounds are inclusive, and clamped to what a UInt32 holds because instant is compared
// as one: a bound below 0 becomes 0.
std::string StoreView::RangeWhere() const {
    const auto clamp = [](int64_t t) {
        return std::to_string(std::min<int64_t>(std::max<int64_t>(t, 0), UINT32_MAX));
    };
    std::string where = "toUInt32(instant) >= " + clamp(query_.since) +
                        " AND toUInt32(instant) <= " + clamp(query_.until);
    // A day file holds the entries of its local date: within a day of UTC's.
    const auto utcDate = [](int64_t t) {
        // With since at 1706659200 (2024-01-31 00:00 UTC) the first day asked for is 2024-01-30,
        // which keeps entries that a device west of UTC filed under its earlier local date. The
        // day condition only narrows what is read; the instant bounds still decide.
        const auto clamped = static_cast<time_t>(std::min<int64_t>(std::max<int64_t>(t, 0), INT32_MAX));
        std::tm broken{};
        gmtime_r(&clamped, &broken);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &broken);
        return std::string(text);
    };
    where += " AND day >= toDate('" + utcDate(int64_t{query_.since} - 86400) + "')";
    where += " AND day <= toDate('" + utcDate(int64_t{query_.until} + 86400) + "')";
    // With no device chosen the loop adds nothing and the list is closed as IN (''), so the
    // condition stays well formed instead of falling away and letting every device in.
    if (!allDevices_) {
        where += " AND device IN (";
        for (size_t i = 0; i < devices_.size(); ++i) {
            where += (i > 0 ? "," : "") + store::SqlString(devices_[i]);
        }
        where += devices_.empty() ? "'')" : ")";
    }
    return where;
}

std::string StoreView::FilterWhere() const {
    std::string where;
    if (query_.level > 0) where += " AND level >= " + std::to_string(query_.level);
    if (query_.highestLevel) where += " AND level <= " + std::to_string(*query_.highestLevel);
    // Ids go into the SQL only when no module names were asked for. With names present, a row
    // could match by name under another id, so the choice is left to filter_; exact_ is then
    // false.
    if (!query_.moduleIds.empty() && query_.moduleNames.empty()) {
        where += " AND module_id IN (";
        for (size_t i = 0; i < query_.moduleIds.size(); ++i) {
            where += (i > 0 ? "," : "") + std::to_string(query_.moduleIds[i]);
        }
        where += ')';
    }
    for (uint32_t id : query_.excludedModuleIds) {
        where += " AND module_id != " + std::to_string(id);
    }
    return where;
}

std::string StoreView::ModuleName(uint32_t id, const std::string& stored) const {
    // As a tree's folder is read: --module-name first, then the device's own
    // names, then the built-in ones.
    const auto given = std::find_if(modules_.begin(), modules_.end(),
                                    [id](const reader::ModuleName& m) { return m.id == id; });
    // The built-in names fill the tail of modules_. With 2 given and 5 built-in names the size is
    // 7, so places 0 and 1 are given names and places from 2 on are built-in.
    const bool builtIn = given != modules_.end() &&
                         static_cast<size_t>(given - modules_.begin()) >=
                             modules_.size() - reader::BuiltInModuleNames().size();
    if (given != modules_.end() && !builtIn) return given->name;
    if (!stored.empty()) return stored;
    if (given != modules_.end()) return given->name;
    return std::string(reader::kUnnamedModule);
}

reader::Presentation StoreView::HowShown() const {
    reader::Presentation how;
    how.levels = reader::NamedLevels();
    how.folderLabels = devices_;
    // A pointer to the view's own list, not a copy: day files that Stream adds later show up
    // through it, and the view must outlive whatever uses the presentation.
    how.dayFiles = &dayFiles_;
    return how;
}

// Returns a place in dayFiles_. Names are only ever appended, so a place handed out in an earlier
// entry stays valid.
int StoreView::DayFileOf(const std::string& device, uint32_t day) {
    const std::string name = device + '-' + std::to_string(day) + ".txt";
    // A date's rows come device by device: the latest is the likeliest.
    for (size_t i = dayFiles_.size(); i-- > 0;) {
        if (dayFiles_[i] == name) return static_cast<int>(i);
    }
    dayFiles_.push_back(name);
    return static_cast<int>(dayFiles_.size() - 1);
}

// Runs a query that selects kEntryColumns and calls `row` for each decoded entry until it returns
// false. The entry and key are reused from row to row, so a callback that keeps them has to copy
// them, as SendArrived does.
void StoreView::Stream(
    const std::string& sql,
    const std::function<bool(const reader::Entry&, const StoreKey&, int64_t)>& row) {
    store::RowBinary rows;
    reader::Entry entry;
    StoreKey key, last;
    std::string moduleName;
    bool any = false, stopped = false;
    const store::StoreAnswer answer = client_.Stream(sql, [&](const char* data, size_t size) {
        // The assignment yields true, so the callback returns false and ends the transfer. A
        // cancelled request therefore returns without throwing, with whatever was handled so far.
        if (CurrentRequestCancelled()) return !(stopped = true);
        rows.Add(data, size);
        for (;;) {
            rows.Begin();
            rows.String(&key.device);
            key.day = rows.UInt32();
            rows.String(&key.file);
            key.offset = rows.UInt64();
            const uint64_t start = rows.UInt64();
            const uint32_t instant = rows.UInt32();
            const int32_t utcOffset = rows.Int32();
            const int32_t level = rows.Int32();
            const uint32_t moduleId = rows.UInt32();
            rows.String(&moduleName);
            rows.String(&entry.text);
            const uint32_t received = rows.UInt32();
            // The chunk ended inside a row. The next chunk is added and the loop starts over at
            // Begin, so nothing read so far may be acted on before this check.
            if (!rows.End()) return true;
            // Catches only copies that follow each other, so a query has to sort equal keys
            // together or remove copies itself. `last` lives outside the callback, so a copy that
            // arrives in the next chunk is caught too.
            if (any && key == last) continue;
            any = true;
            last = key;
            // The place in devices_ is the folder number, the same order that HowShown gives as
            // folder labels.
            const auto device = std::lower_bound(devices_.begin(), devices_.end(), key.device);
            entry.folder = static_cast<int>(device - devices_.begin());
            entry.time = instant;
            entry.level = level;
            entry.moduleId = moduleId;
            entry.module = ModuleName(moduleId, moduleName);
            entry.dayFile = DayFileOf(key.device, key.day);
            entry.offset = start;
            // The key's offset marks where the entry ends; its beginning comes from the separate
            // start column.
            entry.end = key.offset;
            // Built before the text is cut below, so the line is made from the whole stored text,
            // zero bytes included.
            if (lines_) {
                store::CentralLine(instant, utcOffset, level, moduleId, entry.text, &entry.line);
            }
            // As a reader of the day files shows a text: up to its first zero byte.
            entry.text.resize(std::min(entry.text.size(), entry.text.find('\0')));
            if (!row(entry, key, received)) {
                stopped = true;
                return false;
            }
        }
    });
    // After a deliberate stop the answer may well report a broken transfer, so its state counts
    // only when the rows ran to their end.
    if (!stopped && !answer.ok()) throw reader::Failure(answer.Describe(client_.address()));
}

// Uses the range and devices alone, without levels or modules, so a date listed here can turn out
// to have no matches.
std::vector<std::string> StoreView::Dates() {
    const std::string body = Answered(
        client_.Send("SELECT DISTINCT toYYYYMMDD(day) AS d FROM entries WHERE " + RangeWhere() +
                     " ORDER BY d FORMAT TabSeparated"),
        client_.address());
    return TabLines(body);
}

size_t StoreView::Read(const std::string& date, bool newest, uint64_t skip, uint64_t most,
                       const Take& take) {
    // Copies of a key lie next to each other in this order: Stream takes one.
    std::string sql = std::string("SELECT ") + kEntryColumns + " FROM entries WHERE " + Where() +
                      " AND day = " + DaySql(date) + " ORDER BY " +
                      (newest ? kNewestOrder : kShownOrder);
    // LIMIT 1 BY works before the final LIMIT, so skip and most count distinct keys: skip 40 and
    // most 20 end in "LIMIT 40, 20". That is right only when each row the SQL selects is a match,
    // hence the test of exact_.
    if (exact_) {
        // A key once, without FINAL's merge of the whole date: a few rows
        // of the sorted ones are wanted, and a key's copies are alike.
        sql += ", received DESC LIMIT 1 BY device, file, offset LIMIT " + std::to_string(skip) +
               ", " + std::to_string(most);
        // The store has already skipped these rows; skipping again in the callback would lose
        // matches.
        skip = 0;
    }
    size_t handed = 0;
    // Without this the callback would hand out one entry before it compared handed with most.
    if (most == 0) return 0;
    Stream(sql + " FORMAT RowBinary",
           [&](const reader::Entry& entry, const StoreKey& key, int64_t) {
               if (!filter_.Matches(entry) || exclusion_.Excludes(entry)) return true;
               if (skip > 0) {
                   --skip;
                   return true;
               }
               // Counted before `take` is asked, so the entry at which `take` says false is part
               // of the number returned.
               ++handed;
               return take(entry, key) && handed < most;
           });
    return handed;
}

// Received times are compared with this clock rather than the host's, so a difference between the
// two machines does not shift the window.
int64_t StoreView::StoreNow() {
    return std::stoll(
        Answered(client_.Send("SELECT toUInt32(now()) FORMAT TabSeparated"), client_.address()));
}

// The bound is exclusive while that of ReadReceived is inclusive, so the same value given to both
// splits the rows without overlap.
uint64_t StoreView::DateMatches(const std::string& date, std::optional<int64_t> receivedBefore) {
    const std::string received =
        receivedBefore ? " AND toUInt32(received) < " + std::to_string(*receivedBefore) : "";
    if (!exact_) {
        uint64_t matches = 0;
        Stream(std::string("SELECT ") + kEntryColumns + " FROM entries WHERE " + Where() +
                   " AND day = " + DaySql(date) + received + " ORDER BY " + kShownOrder +
                   " FORMAT RowBinary",
               [&](const reader::Entry& entry, const StoreKey&, int64_t) {
                   if (filter_.Matches(entry) && !exclusion_.Excludes(entry)) ++matches;
                   return true;
               });
        return matches;
    }
    // The counted tuple leaves out the day, which is enough because the condition pins a single
    // date.
    return std::stoull(Answered(client_.Send("SELECT " + std::string(kKeysCounted) +
                                             " FROM entries WHERE " + Where() +
                                             " AND day = " + DaySql(date) + received +
                                             " FORMAT TabSeparated"),
                                client_.address()));
}

// Works in up to three queries: find the entry's time, let the store count the earlier seconds
// when exact_ holds, then walk the remaining rows up to the key. With 5000 matches in earlier
// seconds and 3 ahead of the key within its own, the result is 5003.
uint64_t StoreView::CountBefore(const std::string& date, const StoreKey& key) {
    // Rows of the same second are few: they are compared here, the rest counted there.
    const std::string day = " AND day = " + DaySql(date);
    uint64_t before = 0;
    int64_t time = -1;
    Stream(std::string("SELECT ") + kEntryColumns + " FROM entries WHERE " + Where() + day +
               " AND (device, file, offset) = (" + store::SqlString(key.device) + ", " +
               store::SqlString(key.file) + ", " + std::to_string(key.offset) +
               ") LIMIT 1 FORMAT RowBinary",
           [&](const reader::Entry& entry, const StoreKey&, int64_t) {
               time = entry.time;
               return false;
           });
    // No row came back: the key is not there or does not meet the query's conditions, and the
    // answer is 0.
    if (time < 0) return 0;
    if (exact_) {
        const std::string body = Answered(
            client_.Send("SELECT " + std::string(kKeysCounted) + " FROM entries WHERE " + Where() +
                         day +
                         " AND toUInt32(instant) < " + std::to_string(time) +
                         " FORMAT TabSeparated"),
            client_.address());
        before = std::stoull(body);
    }
    // When exact_ is false the time condition is missing, so this walks the date from its first
    // row and counts the earlier seconds as well.
    Stream(std::string("SELECT ") + kEntryColumns + " FROM entries WHERE " + Where() + day +
               (exact_ ? " AND toUInt32(instant) = " + std::to_string(time) : std::string()) +
               " ORDER BY " + kShownOrder + " FORMAT RowBinary",
           [&](const reader::Entry& entry, const StoreKey& row, int64_t) {
               // The rows come in the order shown, so the first one that does not lie before the
               // key ends the walk.
               if (entry.time > time) return false;
               if (entry.time == time && !(std::tie(row.device, row.file, row.offset) <
                                           std::tie(key.device, key.file, key.offset))) {
                   return false;
               }
               if (filter_.Matches(entry) && !exclusion_.Excludes(entry)) ++before;
               return true;
           });
    return before;
}

void StoreView::Count(const std::string& bucketSql,
                      const std::function<void(const Counted&)>& each) {
    Counted counted;
    if (!exact_) {
        // The text decides: every row is looked at here.
        std::map<std::tuple<uint32_t, int64_t, int32_t, uint32_t, std::string>, uint64_t> counts;
        // The query has no ORDER BY, so copies of a key need not be neighbours and Stream could
        // miss them; FINAL makes the store merge them first.
        Stream(std::string("SELECT ") + kEntryColumns + " FROM entries FINAL WHERE " + Where() +
                   " FORMAT RowBinary",
               [&](const reader::Entry& entry, const StoreKey& key, int64_t) {
                   if (!filter_.Matches(entry) || exclusion_.Excludes(entry)) return true;
                   ++counts[{key.day, entry.time, entry.level, *entry.moduleId, entry.module}];
                   return true;
               });
        for (const auto& [group, entries] : counts) {
            std::tie(counted.day, counted.time, counted.level, counted.moduleId, counted.module) =
                group;
            counted.entries = entries;
            each(counted);
        }
        return;
    }
    const std::string body = Answered(
        client_.Send("SELECT toYYYYMMDD(day), toUInt32(" + bucketSql +
                         "), level, module_id, module_name, " + kKeysCounted +
                         " FROM entries WHERE " +
                         Where() + " GROUP BY day, " + bucketSql +
                         ", level, module_id, module_name FORMAT RowBinary"),
        client_.address());
    // The whole body is already here, so an End that fails means no further full row is left, and
    // the loop stops.
    store::RowBinary rows;
    rows.Add(body.data(), body.size());
    std::string stored;
    for (;;) {
        rows.Begin();
        counted.day = rows.UInt32();
        counted.time = rows.UInt32();
        counted.level = rows.Int32();
        counted.moduleId = rows.UInt32();
        rows.String(&stored);
        counted.entries = rows.UInt64();
        if (!rows.End()) break;
        // The store grouped by the stored name, and the name shown is settled only now. Rows of
        // one id stored both with and without a name can end up under the same shown name, so
        // `each` may be called more than once for it and has to add up.
        counted.module = ModuleName(counted.moduleId, stored);
        each(counted);
    }
}

// `since` comes on top of the query's own range, so the later of the two bounds applies. Rows are
// ordered by day before time, which keeps the copies of a key together for Stream.
void StoreView::ReadReceived(
    int64_t receivedFrom, int64_t since,
    const std::function<void(const reader::Entry&, const StoreKey&, int64_t)>& each) {
    std::string where = Where();
    where += " AND toUInt32(instant) >= " + std::to_string(std::max<int64_t>(since, 0)) +
             " AND received >= toDateTime(" + std::to_string(std::max<int64_t>(receivedFrom, 0)) +
             ")";
    // Without FINAL: a row received again is a row already seen, by its key.
    Stream(std::string("SELECT ") + kEntryColumns + " FROM entries WHERE " + where +
               " ORDER BY day, " + kShownOrder + " FORMAT RowBinary",
           [&](const reader::Entry& entry, const StoreKey& key, int64_t received) {
               if (filter_.Matches(entry) && !exclusion_.Excludes(entry)) {
                   each(entry, key, received);
               }
               return true;
           });
}

}  // namespace logpi::viewer
