// One request's reading of the fleet's store, as the viewer's answers need
// it: the devices stand for folders (a device's label is its name), its
// entries are read a local date at a time in the order a reading of the
// central tree shows them, and the query's filters run on every row that
// comes back, so that what is handed out is what the tree of the same
// entries gives. What the store can answer exactly (range, devices, levels,
// module ids) is put to it as SQL. Used from the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/entry.h"
#include "host/reader/entry_filter.h"
#include "host/reader/entry_printer.h"
#include "host/reader/module_name.h"
#include "host/store/clickhouse_client.h"
#include "host/viewer/entry_text_patterns.h"
#include "host/viewer/view_query.h"

namespace logpi::viewer {

// Where an entry lies in the store: the table's key.
struct StoreKey {
    std::string device;
    uint32_t day = 0;  // YYYYMMDD
    std::string file;
    uint64_t offset = 0;
    bool operator<(const StoreKey& other) const;
    bool operator==(const StoreKey& other) const;
};

class StoreView {
  public:
    // Throws a ParameterError as ParseViewQuery does for a device the
    // store does not hold.
    StoreView(const store::StoreAddress& address, const std::vector<reader::ModuleName>& modules,
              const ViewQuery& query, std::vector<std::string> allDevices);

    // Every device with its entries, ascending by name (bytes). Throws a
    // reader::Failure naming the store when it does not answer.
    static std::vector<std::pair<std::string, uint64_t>> DeviceCounts(
        const store::StoreAddress& address);

    // The devices read, in the order of Entry::folder.
    const std::vector<std::string>& devices() const { return devices_; }
    // "DEVICE-YYYYMMDD.txt", which Entry::dayFile indexes, as a tree's day
    // files are named in the viewer's answers.
    const std::vector<std::string>& dayFiles() const { return dayFiles_; }
    const reader::EntryFilter& filter() const { return filter_; }
    // How the entries are shown; `dayFiles` is this view's own list.
    reader::Presentation HowShown() const;
    // Fills Entry::line from now on with the day-file line as the central tree holds it.
    void KeepLines() { lines_ = true; }
    const Exclusion& exclusion() const { return exclusion_; }

    // The local dates "YYYYMMDD" the range holds entries of, ascending.
    std::vector<std::string> Dates();

    // Hands out the matches of `date` after the first `skip` of them, in
    // the order shown (newest first when `newest`), until `take` says
    // false or `most` were handed out. Returns how many.
    using Take = std::function<bool(const reader::Entry& entry, const StoreKey& key)>;
    size_t Read(const std::string& date, bool newest, uint64_t skip, uint64_t most,
                const Take& take);

    // The matches of `date`, of those received before `receivedBefore` when given.
    uint64_t DateMatches(const std::string& date,
                         std::optional<int64_t> receivedBefore = std::nullopt);
    // The store's clock, which `received` is of, in seconds.
    int64_t StoreNow();
    // The matches of `date` before the entry at `key`.
    uint64_t CountBefore(const std::string& date, const StoreKey& key);

    // Counted matches per local date, and per time as `bucketSql` (an
    // expression of `instant`) rounds it, level and module: what a
    // histogram and a module list count.
    struct Counted {
        uint32_t day = 0;
        int64_t time = 0;
        int32_t level = 0;
        uint32_t moduleId = 0;
        std::string module;
        uint64_t entries = 0;
    };
    void Count(const std::string& bucketSql, const std::function<void(const Counted&)>& each);

    // The matches the store received since `receivedFrom` (its clock, in
    // seconds), with when each was received, in the order shown.
    void ReadReceived(int64_t receivedFrom, int64_t since,
                      const std::function<void(const reader::Entry&, const StoreKey&,
                                               int64_t received)>& each);

    // Whether the store alone decides which rows match: then the rows it
    // skips and counts are the matches.
    bool exact() const { return exact_; }

  private:
    std::string Where() const;
    // The range and devices; and the levels and modules.
    std::string RangeWhere() const;
    std::string FilterWhere() const;
    std::string ModuleName(uint32_t id, const std::string& stored) const;
    // Streams `sql` (RowBinary of the entry columns) as entries.
    void Stream(const std::string& sql,
                const std::function<bool(const reader::Entry&, const StoreKey&, int64_t)>& row);
    int DayFileOf(const std::string& device, uint32_t day);

    store::ClickHouseClient client_;
    const ViewQuery query_;
    std::vector<reader::ModuleName> modules_;
    std::vector<std::string> devices_;
    bool allDevices_ = true;
    std::vector<std::string> dayFiles_;
    reader::EntryFilter filter_;
    Exclusion exclusion_;
    bool exact_ = false;
    bool lines_ = false;
};

}  // namespace logpi::viewer
