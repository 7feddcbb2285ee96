// The order logcore shows entries in, the filters it applies, and following
// the log as it grows.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/reader/entry.h"
#include "host/reader/entry_filter.h"
#include "host/reader/folder_tail.h"
#include "host/reader/log_reader.h"
#include "host/reader/entry_printer.h"
#include "host/reader/stats.h"

namespace logpi::reader {

struct Order {
    bool reverse = false;
    // The last N (or with `reverse` the newest N), found from the end.
    std::optional<size_t> lines;
    // How many dates are read at once, each by a thread of its own, while
    // the earliest of them is handed out; 1 reads them one after another.
    size_t jobs = 1;
    // A day file larger than this is noted in parts of about this size, on
    // several threads.
    uint64_t partBytes = uint64_t{4} << 20;
    // How many bytes of stored lines a narrow reading (PrintInOrder) copies
    // and holds from the reads that note them; a date whose copies do not fit
    // is read again.
    size_t copyBytes = size_t{8} << 20;
};

// The number of processors this process may run on; at least 1.
size_t AvailableProcessors();

// What receives the entries: one at a time, and the end of each date.
struct EntrySink {
    std::function<void(const Entry&)> entry;
    std::function<void()> endOfDay;
};

// Hands out the matching entries of every date in range, a date at a time,
// each date in time order (entries of one time in the order of their files),
// from the calling thread; `order.jobs` dates are read at once.
// With `keepForFollowing` the newest files stay open for Follow.
void ReadInOrder(LogReader& reader, const EntryFilter& filter, const Order& order,
                 const EntrySink& sink, bool keepForFollowing);

// What ReadInOrder hands out, given straight to `printer`, whose lines are
// made by its makers (EntryPrinter::NewMaker) on `order.jobs` threads,
// chunk by chunk, and printed here in order; `order.lines` is not taken.
// Returns how many entries were printed.
size_t PrintInOrder(LogReader& reader, const EntryFilter& filter, const Order& order,
                    EntryPrinter& printer, bool keepForFollowing);

// Counts the matching entries into `stats`, chunk by chunk on `order.jobs`
// threads; `order.lines` is not taken.
void CountInOrder(LogReader& reader, const EntryFilter& filter, const Order& order,
                  Stats& stats);

// The matching entries of one date, in time order (reversed with `reverse`).
void ReadDateInOrder(LogReader& reader, const EntryFilter& filter, const std::string& date,
                     bool reverse, bool keepForFollowing, EntryList* day);

// Follows the folders of a reader prepared for following (PrepareFollowing),
// each with a tail (FolderTail) from where the reader's reading of it ended,
// and reads what reaches their files.
class Follower {
  public:
    // A folder that cannot be watched is reported to the reader and read at
    // every turn; throws a Failure when none can be.
    explicit Follower(LogReader& reader);
    ~Follower();
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // Readable when a folder may have news; then Collect.
    int descriptor() const { return news_; }
    // Blocks until a folder may have news, or `milliseconds` have passed;
    // true in the first case, and always while a folder is read at every turn.
    bool Wait(int milliseconds) const;
    // Some folder is read at every turn: a waiter comes back now and then.
    bool polls() const { return !polled_.empty(); }
    // Hands out the matching entries that reached the files since the last
    // call, in time order; the first call hands out what reached them since
    // the reader read them. A file that was truncated, or replaced by another
    // of its name, is read again from its start, unless the other starts with
    // what was read of it: then it is read on from there; a day file of a later date
    // takes over once the one before it is read to its end.
    void Collect(const EntryFilter& filter, EntryList* batch);

  private:
    LogReader& reader_;
    int news_;  // an epoll instance over the tails' descriptors
    std::vector<std::unique_ptr<FolderTail>> tails_;
    std::vector<size_t> polled_;  // the folders not watched
    bool first_ = true;
    // The number of each version of a followed file: folder, name, identity.
    std::map<std::tuple<size_t, std::string, uint64_t>, int> numbers_;
};

// Hands out the matching entries as they reach the files, until SIGINT or
// SIGTERM; the caller has blocked both (BlockStopSignals) before the first
// read. Throws OutputClosed when the output is closed meanwhile.
void Follow(LogReader& reader, const EntryFilter& filter, const EntrySink& sink);

// SIGINT and SIGTERM: what ends following the log, and serving it.
sigset_t StopSignals();
// Blocks them, so that Follow receives them as events.
void BlockStopSignals();

// Sorts `entries` by time, keeping the order of equal times; reversed with `reverse`.
void SortByTime(EntryList& entries, bool reverse);
void SortByTime(std::vector<Entry>& entries, bool reverse);

}  // namespace logpi::reader
