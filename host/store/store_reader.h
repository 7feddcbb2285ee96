// Reads the fleet's store as LogReader reads folders: for logcore search,
// stats and names with --store, and for the viewer over the store. Its
// devices stand for folders (a device's label is its name); what the query
// asks is put to the store as SQL where the store answers it exactly, and
// the reader's own filters run on every row that comes back, so that what
// is handed out is what reading the central tree of the same entries gives.
// One StoreReader is used from one thread; it holds a row at a time, never
// a whole answer (-n holds its N).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/entry.h"
#include "host/reader/entry_filter.h"
#include "host/reader/module_names.h"
#include "host/reader/reading.h"
#include "host/reader/reading_query.h"
#include "host/reader/stats.h"
#include "host/store/clickhouse_client.h"
#include "modules/module_directory.h"

namespace logpi::store {

// The devices the store holds entries of, ascending by name (bytes); with
// `among`, only those of them, found by the key. Throws a reader::Failure
// naming the store when it does not answer.
std::vector<std::string> StoreDevices(ClickHouseClient& client,
                                      const std::vector<std::string>& among = {});

// The devices of the store as the folders of a query: a GivenFolder a
// device, labelled by its name, without a path. `ReadingQuery::folders`
// then chooses among them as among folders.
std::vector<reader::GivenFolder> DevicesAsFolders(const std::vector<std::string>& devices);

class StoreReader {
  public:
    // Reads `query`'s chosen devices (its givenFolders as DevicesAsFolders
    // makes them, chosen by its `folders`). A module the store's entries
    // carry no name for is named by `modules` (the names in force), as a
    // reader of folders names it. Throws a reader::QueryError naming "grep"
    // or "exclude" for a pattern that the store would read otherwise than
    // the reader does. `client` must outlive the reader.
    StoreReader(ClickHouseClient& client, const reader::ReadingQuery& query,
                const std::vector<reader::ModuleName>& modules);
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // The devices read, in the order entries of one time are handed out;
    // Entry::folder indexes it.
    const std::vector<std::string>& devices() const { return devices_; }
    // The day files of the entries handed out so far, as the central tree
    // names them from its root: "DEVICE/logs/YYYYMMDD.txt"; Entry::dayFile
    // indexes it.
    const std::vector<std::string>& dayFiles() const { return dayFiles_; }

    struct Reading {
        bool reverse = false;
        // The last N matches (with `reverse` the newest N).
        std::optional<size_t> newest;
        // Hands out every entry of the range and devices, the level, module
        // and text filters aside (for context: the caller picks the matches).
        bool unfiltered = false;
        // Fills Entry::line with the day-file line as the central tree holds it.
        bool lines = false;
    };
    // Hands the entries to `sink` in the order ReadInOrder hands out those
    // of the tree: by the devices' local dates, each date by time, entries
    // of one time by device, then by place in their day file; the end of
    // each date after its entries. Returns how many were handed out. Throws
    // a reader::Failure when the store does not answer, or stops answering.
    size_t Read(const Reading& reading, const reader::EntrySink& sink);

    // Counts the matching entries into `stats` (of any bucket and clock),
    // each key once: counted by the store where no text filter is asked.
    // (The hourly counts of entry_counts count a row sent again twice.)
    void Count(reader::Stats& stats);

    // The modules the entries of each device read name, in the order of
    // `devices()`: ids ascending, each with the name its entries carry
    // ("" where they carry none), source "the store".
    std::vector<std::vector<reader::NamedModule>> ModuleNames();

    // Hands out the matching entries that reach the store from now on, in
    // the order Read would, polling every `pollMilliseconds`, until `stop`
    // says so (asked between polls); each entry once, also one the store
    // receives again: new is what lies past the end of what the store held
    // of its day file, in the devices and range. Throws a reader::Failure when the store stops
    // answering.
    // `lines` fills Entry::line as Read does.
    void Follow(const reader::EntrySink& sink, const std::function<bool()>& stop, bool lines,
                int pollMilliseconds = 1000);

  private:
    struct Row;
    // The conditions on the rows: of the devices and range (on the column
    // `time`, and with `days` on `day` too), and with `filtered` of the
    // levels, modules and texts too; empty when there are none.
    std::string Where(bool filtered, const char* time = "instant", bool days = true) const;
    // Streams the rows of `sql` (its columns those of Row) to `each`, until
    // it returns false.
    void Select(const std::string& sql, const std::function<bool(const Row&)>& each);
    // The entry of a row; `lines` fills its day-file line.
    void Fill(const Row& row, bool lines, reader::Entry* entry);
    size_t DayFileOf(const std::string& device, uint32_t day);
    // Counts of the entries without their texts, by the store, by hour
    // (false when an hour is not all of one bucket) or by second.
    bool CountGrouped(reader::Stats& stats, bool byHour);

    ClickHouseClient& client_;
    const reader::ReadingQuery query_;
    std::vector<std::string> devices_;
    bool allDevices_ = false;
    reader::EntryFilter filter_;
    logpi::ModuleDirectory names_;
    std::vector<std::string> textConditions_;
    std::vector<std::string> dayFiles_;
    std::map<std::pair<std::string, uint32_t>, size_t> dayFileIndex_;
    std::unordered_map<std::string, int> deviceIndex_;
};

}  // namespace logpi::store
