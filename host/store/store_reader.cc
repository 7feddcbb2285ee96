/*
 * Turns a reading query into ClickHouse SQL, streams the RowBinary answer and hands the rows on as
 * reader entries, counts or module names. The constructor fixes the devices and the text
 * conditions, Where and Prewhere build the SQL that narrows the rows, and filter_ then decides on
 * what came back, except in an unfiltered Read. Read, Follow and a Count with text filters share
 * Select, which drops a repeated row only when it directly follows its twin, so their ORDER BY
 * must bring rows of one key together. Fill makes the reader's entry of a row and, through
 * DayFileOf, extends the list that Entry::dayFile indexes. A refused or broken answer becomes a
 * thrown reader::Failure.
 */
#include "host/store/store_reader.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <set>
#include <thread>
#include <tuple>

#include "host/reader/command_error.h"
#include "host/reader/module_names.h"
#include "host/reader/time_text.h"
#include "host/store/central_line.h"
#include "host/store/row_binary_stream.h"
#include "host/store/text_condition.h"

namespace logpi::store {
namespace {

// The columns every reading of entries selects, in Row's order.
constexpr const char* kEntryColumns =
    "toYYYYMMDD(day), toUInt32(instant), device, file, offset, start, utc_offset, level, "
    "module_id, module_name, text, toUInt32(received)";

// A large answer is sorted on the server's disk beyond this much memory,
// rather than refused. (Grouping so as well made the counts four times slower.)
constexpr const char* kSpillToDisk = " SETTINGS max_bytes_before_external_sort = 500000000";

// A device's local date lies within a day of the instant's UTC date: no
// zone is further off UTC.
constexpr int64_t kDayOfZones = 86400;

// Of seconds from 0 to INT32_MAX.
std::string UtcDate(int64_t seconds) { return reader::ClockText(seconds, "%Y-%m-%d", true); }

// The values as SQL string literals parted by commas, for an IN (...). An empty vector gives an
// empty string, so callers test for that first and leave the condition out or put another in its
// place. With `lowered`, only A to Z are changed and bytes of other letters stay as they are, to
// be compared with lower() of a column.
std::string ListOf(const std::vector<std::string>& values, bool lowered) {
    std::string list;
    for (const std::string& value : values) {
        std::string item = value;
        if (lowered) {
            for (char& c : item) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        }
        list += (list.empty() ? "" : ", ") + SqlString(item);
    }
    return list;
}

// The same for ids: {3, 17} gives "3, 17". Numbers need no quoting.
std::string ListOf(const std::vector<uint32_t>& values) {
    std::string list;
    for (const uint32_t value : values) list += (list.empty() ? "" : ", ") + std::to_string(value);
    return list;
}

// Only builds the exception from the answer and the client's address; the caller throws it.
reader::CommandError StoreFailure(const ClickHouseClient& client, const StoreAnswer& answer) {
    return reader::Failure(answer.Describe(client.address()));
}

// The text as a reader of the day files shows it: up to its first zero byte.
std::string ShownOf(const std::string& text) { return text.substr(0, text.find('\0')); }

}  // namespace

// One entry as kEntryColumns selects it. Select fills the fields one by one in the order of that
// list, so a column added or moved there must be added or moved in Select's reads too. `offset` is
// the key's place and becomes Entry::end, while `start` becomes Entry::offset.
struct StoreReader::Row {
    uint32_t day = 0;  // YYYYMMDD
    uint32_t instant = 0;
    std::string device, file;
    uint64_t offset = 0, start = 0;
    int32_t utcOffset = 0, level = 0;
    uint32_t moduleId = 0;
    std::string moduleName, text;
    uint32_t received = 0;
};

// Asks for the whole list in one answer rather than a stream, since it holds one short row a
// device. An empty `among` means no restriction, not an empty result.
std::vector<std::string> StoreDevices(ClickHouseClient& client,
                                      const std::vector<std::string>& among) {
    // The hourly counts name every device in far fewer rows than the entries.
    const std::string where =
        among.empty() ? "" : " WHERE device IN (" + ListOf(among, false) + ")";
    const StoreAnswer answer = client.Send("SELECT DISTINCT device FROM entry_counts" + where +
                                           " ORDER BY device FORMAT RowBinary");
    if (!answer.ok()) throw StoreFailure(client, answer);
    RowBinary rows;
    rows.Add(answer.body.data(), answer.body.size());
    std::vector<std::string> devices;
    std::string device;
    // The comma expressions read a row before each test: End() tells whether the name just read
    // was there in full, and only then is it kept. The loop ends at the first row that is not.
    for (rows.Begin(), rows.String(&device); rows.End(); rows.Begin(), rows.String(&device)) {
        devices.push_back(device);
    }
    return devices;
}

// The label is what LabelsOf and ChosenFolders work on in the constructor, and what ends up as the
// device name in the SQL.
std::vector<reader::GivenFolder> DevicesAsFolders(const std::vector<std::string>& devices) {
    std::vector<reader::GivenFolder> folders;
    for (const std::string& device : devices) folders.push_back({"", true, device});
    return folders;
}

// Settles what does not change between readings: the chosen devices, their indexes and the text
// conditions. The query is copied into query_, but the client is held by reference.
StoreReader::StoreReader(ClickHouseClient& client, const reader::ReadingQuery& query,
                         const std::vector<reader::ModuleName>& modules)
    : client_(client), query_(query), filter_(query), names_(reader::DirectoryNaming(modules)) {
    const std::vector<std::string> labels = reader::LabelsOf(query.givenFolders);
    const std::vector<size_t> chosen = reader::ChosenFolders(query, labels);
    for (const size_t place : chosen) devices_.push_back(labels[place]);
    // The order of entries of one time is the devices' in the SQL's ORDER BY.
    std::sort(devices_.begin(), devices_.end());
    // With no folders named, the SQL gets no device condition at all instead of a list of every
    // device.
    allDevices_ = query.folders.empty();
    // Must come after the sort: these indexes become Entry::folder, and devices() is read by them.
    for (size_t i = 0; i < devices_.size(); ++i) deviceIndex_[devices_[i]] = static_cast<int>(i);
    if (!query.grep.empty()) {
        // Where TextCondition gives no condition, the SQL does not narrow by this pattern and
        // filter_ alone applies it to the rows that come back. kFound and kLeftOut tell it whether
        // matching texts are wanted or unwanted.
        if (auto condition = TextCondition(query.grep, query.ignoreCase, TextUse::kFound)) {
            textConditions_.push_back(*condition);
        }
    }
    for (const std::string& exclude : query.excludes) {
        if (exclude.empty()) continue;
        if (auto condition = TextCondition(exclude, query.ignoreCase, TextUse::kLeftOut)) {
            textConditions_.push_back(*condition);
        }
    }
}

StoreReader::~StoreReader() = default;

// Builds the WHERE clause with its leading space, or an empty string when nothing restricts the
// rows. Text conditions are not in it, they are Prewhere's; a statement that wants both puts
// Prewhere's result first.
std::string StoreReader::Where(bool filtered, const char* time, bool days) const {
    std::vector<std::string> conditions;
    if (!allDevices_) {
        // Devices were asked for but none chosen: the condition "0" is false for every row, where
        // an empty IN list would be no valid choice of nothing.
        conditions.push_back(devices_.empty() ? "0"
                                              : "device IN (" + ListOf(devices_, false) + ")");
    }
    const int64_t since = query_.since, until = query_.until;
    // The day bounds let the key and the partitions pass over what lies outside.
    if (days) {
        // A since of 1700000000 is 2023-11-14 22:13:20 UTC, so the bound is day >= 2023-11-13: a
        // device west of UTC may still file that instant under an earlier local date. The day
        // bound is only the coarse one, the exact limit on `time` follows below. The test also
        // keeps the subtraction above 0, as UtcDate needs.
        if (since > kDayOfZones) {
            conditions.push_back("day >= toDate('" + UtcDate(since - kDayOfZones) + "')");
        }
        // Past the last second a 32-bit time_t holds there is no end to give.
        if (until < INT32_MAX - kDayOfZones) {
            conditions.push_back("day <= toDate('" + UtcDate(until + kDayOfZones) + "')");
        }
    }
    // A since of 0 and an until of INT32_MAX stand for an open end and add no condition. Both
    // limits are inclusive.
    if (since > 0) {
        conditions.push_back(std::string(time) + " >= toDateTime(" + std::to_string(since) + ")");
    }
    if (until < INT32_MAX) {
        conditions.push_back(std::string(time) + " <= toDateTime(" + std::to_string(until) + ")");
    }
    // Captures the vector by reference, so a call further down sees the conditions added in
    // between.
    const auto joined = [&] {
        std::string all;
        for (const std::string& c : conditions) all += (all.empty() ? "" : " AND ") + c;
        return all.empty() ? std::string() : " WHERE " + all;
    };
    if (!filtered) return joined();
    if (query_.level > 0) conditions.push_back("level >= " + std::to_string(query_.level));
    if (query_.highestLevel) {
        conditions.push_back("level <= " + std::to_string(*query_.highestLevel));
    }
    // Names in any letter case, ASCII's as strncasecmp's; a module the entry
    // carries no name for is named here, and comes back for the filter.
    if (!query_.moduleNames.empty() || !query_.moduleIds.empty()) {
        // Ids and names widen each other, hence OR, and the brackets keep that OR from mixing with
        // the ANDs around it. Asking for id 7 and name "Net" gives (module_id IN (7) OR
        // lower(module_name) IN ('net') OR module_name = '').
        std::vector<std::string> either;
        if (!query_.moduleIds.empty())
            either.push_back("module_id IN (" + ListOf(query_.moduleIds) + ")");
        if (!query_.moduleNames.empty()) {
            either.push_back("lower(module_name) IN (" + ListOf(query_.moduleNames, true) + ")");
            either.push_back("module_name = ''");
        }
        std::string any;
        for (const std::string& c : either) any += (any.empty() ? "" : " OR ") + c;
        conditions.push_back("(" + any + ")");
    }
    if (!query_.excludedModuleIds.empty()) {
        conditions.push_back("module_id NOT IN (" + ListOf(query_.excludedModuleIds) + ")");
    }
    if (!query_.excludedModuleNames.empty()) {
        // An entry without a name passes here for the same reason: its name comes from names_ in
        // Fill or CountGrouped, and only then can filter_ exclude it.
        conditions.push_back("(module_name = '' OR lower(module_name) NOT IN (" +
                             ListOf(query_.excludedModuleNames, true) + "))");
    }
    return joined();
}

// Joins the text conditions with AND, each of them having to hold. ClickHouse wants PREWHERE ahead
// of WHERE, so this goes between the table name and Where's result.
std::string StoreReader::Prewhere(bool filtered) const {
    // Named so, the texts are read first, and the other columns of only the
    // granules that hold a match: else ClickHouse takes the cheap conditions
    // on the key first, and reads every column of the range.
    if (!filtered || textConditions_.empty()) return std::string();
    std::string all;
    for (const std::string& c : textConditions_) all += (all.empty() ? "" : " AND ") + c;
    return " PREWHERE " + all;
}

// Runs `sql`, which must select kEntryColumns and end with its ORDER BY, as the SETTINGS and
// FORMAT clauses are appended to it. Each complete row goes to `each` as soon as it has arrived.
// The Row is reused for the next one, so `each` must copy what it wants to keep.
void StoreReader::Select(const std::string& sql, const std::function<bool(const Row&)>& each) {
    RowBinary rows;
    Row row, last;
    bool stopped = false, any = false;
    const StoreAnswer answer = client_.Stream(
        sql + kSpillToDisk + " FORMAT RowBinary", [&](const char* data, size_t size) {
            rows.Add(data, size);
            // A chunk may end anywhere, even within a number. The fields are read as if the row
            // were whole, and End() then says whether it was; if not, the callback asks for more
            // data and the next chunk starts over at Begin() with the same row. Nothing read may
            // be used before End() has confirmed it.
            for (;;) {
                rows.Begin();
                row.day = rows.UInt32();
                row.instant = rows.UInt32();
                rows.String(&row.device);
                rows.String(&row.file);
                row.offset = rows.UInt64();
                row.start = rows.UInt64();
                row.utcOffset = rows.Int32();
                row.level = rows.Int32();
                row.moduleId = rows.UInt32();
                rows.String(&row.moduleName);
                rows.String(&row.text);
                row.received = rows.UInt32();
                if (!rows.End()) return true;
                // A row sent again is the same entry: the same key, the same bytes.
                if (any && row.offset == last.offset && row.day == last.day &&
                    row.file == last.file && row.device == last.device) {
                    continue;
                }
                any = true;
                // Only the key is kept, not the text, so remembering the previous row stays cheap.
                last.device = row.device;
                last.day = row.day;
                last.file = row.file;
                last.offset = row.offset;
                if (!each(row)) {
                    stopped = true;
                    return false;
                }
            }
        });
    // Comes before the check of the answer: when `each` has had enough, the stream was cut off on
    // purpose, and neither its status nor a half row left over is a failure.
    if (stopped) return;
    if (!answer.ok()) throw StoreFailure(client_, answer);
    // Bytes left after the last whole row mean the answer broke off, although the status was good.
    // Without this a shortened answer would pass for a complete one.
    if (!rows.empty()) {
        throw reader::Failure("the store at " + client_.address().origin() +
                              " ended its answer within a row");
    }
}

// Gives device "a" and day 20240131 the path "a/logs/20240131.txt" and returns its index, the same
// one at each later call. Paths are only appended, so indexes in entries already handed out stay
// valid.
size_t StoreReader::DayFileOf(const std::string& device, uint32_t day) {
    const auto key = std::make_pair(device, day);
    const auto found = dayFileIndex_.find(key);
    if (found != dayFileIndex_.end()) return found->second;
    dayFiles_.push_back(device + "/logs/" + std::to_string(day) + ".txt");
    dayFileIndex_.emplace(key, dayFiles_.size() - 1);
    return dayFiles_.size() - 1;
}

// Callers pass the same Entry for row after row, so each field that could carry something over
// from the last one is set or cleared here. This must run before filter_.Matches, which needs the
// module's name filled in.
void StoreReader::Fill(const Row& row, bool lines, reader::Entry* entry) {
    entry->time = row.instant;
    entry->level = row.level;
    entry->moduleId = row.moduleId;
    entry->module = row.moduleName.empty() ? names_.NameFor(static_cast<int32_t>(row.moduleId))
                                           : row.moduleName;
    // The entry's text is cut at a zero byte, while CentralLine below gets the whole text of the
    // row.
    entry->text = ShownOf(row.text);
    const auto device = deviceIndex_.find(row.device);
    entry->folder = device == deviceIndex_.end() ? 0 : device->second;
    entry->dayFile = static_cast<int>(DayFileOf(row.device, row.day));
    // The names cross over here: the row's `start` is where the entry begins in its day file, the
    // row's `offset` where it ends.
    entry->offset = row.start;
    entry->end = row.offset;
    entry->inode = 0;
    entry->match.reset();
    if (!lines) {
        entry->line.clear();
        return;
    }
    // Written with the row's own UTC offset.
    CentralLine(row.instant, row.utcOffset, row.level, row.moduleId, row.text, &entry->line);
}

// Sorting is left to the server and filtering finished here. The SQL has no LIMIT, because filter_
// may still drop rows: N can only be counted after it, and the reading is stopped by returning
// false to Select.
size_t StoreReader::Read(const Reading& reading, const reader::EntrySink& sink) {
    const char* const direction =
        reading.reverse || (reading.newest && !reading.reverse) ? " DESC" : "";
    // The tree's order: its dates, then time, then folder, then place in the file.
    const std::string order = std::string(" ORDER BY day") + direction + ", instant" + direction +
                              ", device" + direction + ", file" + direction + ", offset" +
                              direction;
    // Rows of one key come one after another in this order, and Select
    // takes the first: as exact as FINAL, which reads far slower.
    const std::string sql = std::string("SELECT ") + kEntryColumns + " FROM entries" +
                            Prewhere(!reading.unfiltered) + Where(!reading.unfiltered) + order;
    size_t handed = 0;
    uint32_t date = 0;
    reader::Entry entry;
    // Closes the previous date before the first entry of another one. The last date has no entry
    // after it, so it is closed at the end of Read.
    const auto hand = [&](const reader::Entry& one, uint32_t day) {
        if (handed > 0 && day != date && sink.endOfDay) sink.endOfDay();
        date = day;
        ++handed;
        sink.entry(one);
    };
    if (reading.newest && !reading.reverse) {
        // The last N, found from the end and handed out from the first of them.
        std::deque<std::pair<reader::Entry, uint32_t>> last;
        // Asking for the last 0 sends no query.
        if (*reading.newest > 0) {
            Select(sql, [&](const Row& row) {
                Fill(row, reading.lines, &entry);
                if (!reading.unfiltered && !filter_.Matches(entry)) return true;
                // Rows arrive latest first, so each goes to the front. With N = 2 and times 30,
                // 20, 10, the deque becomes [30], then [20, 30]; the reading stops there and hands
                // out 20 before 30. The entry is copied, since Fill overwrites it for the next
                // row.
                last.emplace_front(entry, row.day);
                return last.size() < *reading.newest;
            });
        }
        for (const auto& [one, day] : last) hand(one, day);
    } else {
        Select(sql, [&](const Row& row) {
            Fill(row, reading.lines, &entry);
            if (!reading.unfiltered && !filter_.Matches(entry)) return true;
            hand(entry, row.day);
            return !reading.newest || handed < *reading.newest;
        });
    }
    if (handed > 0 && sink.endOfDay) sink.endOfDay();
    return handed;
}

// Tells whether any day file has more rows than distinct offsets: offsets 10, 20, 20 are 3 rows
// less 2 distinct, so 1. Count uses it to choose between plain counting and the dearer counting of
// each key once.
bool StoreReader::AnyKeyTwice() {
    const StoreAnswer answer = client_.Send(
        "SELECT toUInt64(count()) FROM (SELECT count() - uniqExact(offset) AS twice FROM entries" +
        Where(true) + " GROUP BY device, day, file) WHERE twice > 0" + kSpillToDisk +
        " FORMAT RowBinary");
    if (!answer.ok()) throw StoreFailure(client_, answer);
    RowBinary rows;
    rows.Add(answer.body.data(), answer.body.size());
    rows.Begin();
    const uint64_t files = rows.UInt64();
    // An answer without a whole number counts as yes, which leads to the count that is right in
    // both cases.
    return !rows.End() || files > 0;
}

// Lets the store sum entries alike in time, level and module, and adds each sum to the stats in
// one step. Returns false, with `stats` untouched, when an hour's sum cannot be given to a single
// bucket; by second this does not arise. The entries built here have no text, so it serves only
// queries without text filters.
bool StoreReader::CountGrouped(reader::Stats& stats, bool byHour, bool byDevice, bool once) {
    // The start of the hour: second 7300 becomes 7300 / 3600 = 2, times 3600 = 7200.
    const std::string time =
        byHour ? "toUInt32(intDiv(toUInt32(instant), 3600) * 3600)" : "toUInt32(instant)";
    // Without devices, far fewer rows come back.
    const std::string grouped = byDevice ? "device" : "''";
    const std::string outer = std::string(" GROUP BY ") + (byDevice ? "device, " : "") +
                              "at, level, module_id, module_name ORDER BY at" + kSpillToDisk +
                              " FORMAT RowBinary";
    // Each key once: a row sent again is one of the same device, day file,
    // time, level and module, at the same offset.
    const std::string sql =
        once ? "SELECT " + grouped +
                   ", at, level, module_id, module_name, toUInt64(sum(keys)) FROM "
                   "(SELECT device, " +
                   time +
                   " AS at, level, module_id, module_name, "
                   "uniqExact(offset) AS keys FROM entries" +
                   Where(true) + " GROUP BY device, day, file, at, level, module_id, module_name)" +
                   outer
             : "SELECT " + grouped + ", " + time +
                   " AS at, level, module_id, module_name, "
                   "toUInt64(count()) FROM entries" +
                   Where(true) + outer;
    // Sums go into a blank of the same shape first. If an hour turns out to be split, or the store
    // fails midway, what was counted so far is dropped and Count can start again by second without
    // counting anything twice.
    reader::Stats counted = stats.Blank();
    std::map<uint32_t, bool> wholeHours;  // whether an hour lies in one bucket
    reader::Entry entry;
    bool exact = true;
    RowBinary rows;
    std::string device, name;
    const StoreAnswer answer = client_.Stream(sql, [&](const char* data, size_t size) {
        rows.Add(data, size);
        for (;;) {
            rows.Begin();
            rows.String(&device);
            const uint32_t at = rows.UInt32();
            const int32_t level = rows.Int32();
            const uint32_t id = rows.UInt32();
            rows.String(&name);
            const uint64_t entries = rows.UInt64();
            if (!rows.End()) return true;
            if (byHour) {
                // An hour that two buckets share (a clock off UTC by part of
                // an hour) cannot be counted from its sum.
                auto whole = wholeHours.find(at);
                if (whole == wholeHours.end()) {
                    // Puts the first and the last second of the hour, say 7200 and 10799, into two
                    // blank stats and compares the buckets they fall in. The result is kept by
                    // hour, as many rows share one.
                    reader::Stats first = stats.Blank(), last = stats.Blank();
                    entry.time = at;
                    first.Add(entry);
                    entry.time = int64_t{at} + 3599;
                    last.Add(entry);
                    whole = wholeHours
                                .emplace(at, first.buckets().begin()->first ==
                                                 last.buckets().begin()->first)
                                .first;
                }
                if (!whole->second) {
                    exact = false;
                    return false;
                }
            }
            entry.time = at;
            entry.level = level;
            entry.moduleId = id;
            entry.module = name.empty() ? names_.NameFor(static_cast<int32_t>(id)) : name;
            const auto place = deviceIndex_.find(device);
            entry.folder = place == deviceIndex_.end() ? 0 : place->second;
            // Level and module conditions are applied again on the group, now with the name from
            // names_ where the store had none.
            if (filter_.Matches(entry)) counted.Add(entry, entries);
        }
    });
    // Before the check of the answer, as the callback itself broke off the stream.
    if (!exact) return false;
    if (!answer.ok()) throw StoreFailure(client_, answer);
    stats.Merge(counted);
    return true;
}

// Without text filters the store does the counting and no texts are sent; with them each candidate
// row has to come here for filter_ to read its text.
void StoreReader::Count(reader::Stats& stats, bool byDevice) {
    if (query_.grep.empty() && query_.excludes.empty()) {
        // Rows sent again are few and rare: counted each, unless some are.
        const bool once = AnyKeyTwice();
        // Hours first, being fewer rows. Seconds are counted only when an hour lay across two
        // buckets.
        if (!CountGrouped(stats, true, byDevice, once)) CountGrouped(stats, false, byDevice, once);
        return;
    }
    reader::Entry entry;
    Select(std::string("SELECT ") + kEntryColumns + " FROM entries" + Prewhere(true) + Where(true) +
               " ORDER BY device, day, file, offset",
           [&](const Row& row) {
               Fill(row, false, &entry);
               if (filter_.Matches(entry)) stats.Add(entry);
               return true;
           });
}

// The answer is grouped by the server, so each combination of device, id and name comes once; an
// id whose entries carry two names is listed twice. A device without entries keeps an empty list,
// so the result always lines up with devices().
std::vector<std::vector<reader::NamedModule>> StoreReader::ModuleNames() {
    std::vector<std::vector<reader::NamedModule>> names(devices_.size());
    const std::string where =
        allDevices_ ? std::string() : " WHERE device IN (" + ListOf(devices_, false) + ")";
    const StoreAnswer answer =
        client_.Send("SELECT device, module_id, module_name FROM entries" + where +
                     " GROUP BY device, module_id, module_name ORDER BY device, module_id, "
                     "module_name FORMAT RowBinary");
    if (!answer.ok()) throw StoreFailure(client_, answer);
    RowBinary rows;
    rows.Add(answer.body.data(), answer.body.size());
    std::string device, name;
    for (;;) {
        rows.Begin();
        rows.String(&device);
        const uint32_t id = rows.UInt32();
        rows.String(&name);
        if (!rows.End()) break;
        const auto place = deviceIndex_.find(device);
        // With all devices read the SQL has no device condition, so the answer may name one that
        // devices_ does not hold; it has no place in the result.
        if (place == deviceIndex_.end()) continue;
        names[static_cast<size_t>(place->second)].push_back({id, name, "the store"});
    }
    return names;
}

// First records how far each day file already reaches, then polls for rows received lately and
// passes on those beyond that. Runs in the caller's thread and sleeps between polls, so `stop`
// takes effect only once a poll is done.
void StoreReader::Follow(const reader::EntrySink& sink, const std::function<bool()>& stop,
                         bool lines, int pollMilliseconds) {
    // A file's entries reach the store in the order of its bytes: what lies
    // past the last offset seen of a file is new, what lies before it is
    // sent again. A poll looks back a while, for a row may be stored some
    // time after the centre stamped it received.
    constexpr uint32_t kLookBack = 30;
    using File = std::tuple<std::string, uint32_t, std::string>;
    std::map<File, uint64_t> ends;
    // The server's clock, not this host's, because it is compared with the `received` column. An
    // answer cut short gives 0, which makes the next poll look at everything; `ends` still holds
    // back what was known.
    const auto serverNow = [&] {
        const StoreAnswer answer = client_.Send("SELECT toUInt32(now()) FORMAT RowBinary");
        if (!answer.ok()) throw StoreFailure(client_, answer);
        RowBinary rows;
        rows.Add(answer.body.data(), answer.body.size());
        rows.Begin();
        const uint32_t now = rows.UInt32();
        return rows.End() ? now : 0;
    };
    // Taken before the ends are read: a row that arrives between the two queries is then still
    // within the time the first poll looks at.
    uint32_t from = serverNow();
    {
        const StoreAnswer answer =
            client_.Send("SELECT device, toYYYYMMDD(day), file, max(offset) FROM entries" +
                         Where(false) + " GROUP BY device, day, file FORMAT RowBinary");
        if (!answer.ok()) throw StoreFailure(client_, answer);
        RowBinary rows;
        rows.Add(answer.body.data(), answer.body.size());
        std::string device, file;
        for (;;) {
            rows.Begin();
            rows.String(&device);
            const uint32_t day = rows.UInt32();
            rows.String(&file);
            const uint64_t end = rows.UInt64();
            if (!rows.End()) break;
            ends[File{device, day, file}] = end;
        }
    }
    // With a server time of 1000 the first poll asks for rows received since 970. The test keeps
    // the unsigned subtraction from wrapping round.
    from = from > kLookBack ? from - kLookBack : 0;
    const std::string where = Prewhere(true) + Where(true);
    // If only Prewhere gave something, the AND continues the PREWHERE, which is just as valid; if
    // neither did, a WHERE must be opened.
    const std::string received =
        where.empty() ? " WHERE received >= toDateTime(" : " AND received >= toDateTime(";
    while (!stop()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
        // Asked before the query, so that rows arriving while it runs are covered by the next
        // poll.
        const uint32_t now = serverNow();
        // New ends are collected apart from `ends` while the rows arrive. They come by time, not
        // by offset, so within one file a row at 500 may precede one at 400; raising the known end
        // to 500 at once would lose the other.
        std::map<File, uint64_t> reached;
        std::set<std::pair<File, uint64_t>> taken;
        reader::Entry entry;
        uint32_t date = 0;
        bool any = false;
        Select(std::string("SELECT ") + kEntryColumns + " FROM entries" + where + received +
                   std::to_string(from) + ") ORDER BY day, instant, device, file, offset",
               [&](const Row& row) {
                   File file{row.device, row.day, row.file};
                   const auto known = ends.find(file);
                   if (known != ends.end() && row.offset <= known->second) return true;
                   // Marks the offsets already met in this poll, which `ends` does not yet know.
                   if (!taken.emplace(file, row.offset).second) return true;
                   // Raised before the filter is asked, so that an entry it rejects is also done
                   // with and not looked at again in the next poll.
                   uint64_t& end = reached[file];
                   end = std::max(end, row.offset);
                   Fill(row, lines, &entry);
                   if (!filter_.Matches(entry)) return true;
                   if (any && row.day != date && sink.endOfDay) sink.endOfDay();
                   any = true;
                   date = row.day;
                   sink.entry(entry);
                   return true;
               });
        if (any && sink.endOfDay) sink.endOfDay();
        // Only now, with all rows of the poll handled, do the ends move up, and never down.
        for (const auto& [file, end] : reached) {
            uint64_t& known = ends[file];
            known = std::max(known, end);
        }
        from = now > kLookBack ? now - kLookBack : 0;
    }
}

}  // namespace logpi::store
