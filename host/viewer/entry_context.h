// What the context answer shows of an entry: the entries around it among
// all entries, whatever the filters, reaching into the dates beside its own
// where its own ends. Pure: the entries of a date come from the caller.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/entry.h"
#include "host/viewer/date_cache.h"
#include "host/viewer/view_query.h"

namespace logpi::viewer {

// An entry shown: `day->entries[index]`, the index-th of all entries of `date`.
struct ContextPlace {
    std::string date;
    size_t index = 0;
    std::shared_ptr<const DateEntries> day;
};

struct EntryContext {
    std::deque<ContextPlace> places;  // in the order shown
    size_t target = 0;                // of `places`: the entry asked for
};

// All entries of a date, in the order shown; null when no folder holds it.
using EntriesOfDate = std::function<std::shared_ptr<const DateEntries>(const std::string& date)>;

// Up to `perSide` entries before `target` and as many after it. `dates` are
// every date, in order; `entriesOf` is asked only for the dates the entries
// shown come from, the nearest first. Nullopt when `dates` do not hold the
// target's date or the date has no entry at its index.
std::optional<EntryContext> ContextAround(const MatchPosition& target,
                                          const std::vector<std::string>& dates,
                                          const EntriesOfDate& entriesOf, size_t perSide);

// Where the `index`-th of a date's filtered entries is among all its entries:
// the filtered entries are a subsequence of all of them in the same order,
// and equal entries are alike to any filter. Entries are told apart by their
// fields and the label of their folder (`allLabels` and `filteredLabels`,
// indexed by Entry::folder, as each reading numbers its folders). Nullopt
// when it is not among them.
std::optional<size_t> PlaceAmongAll(const reader::EntryList& all,
                                    const std::vector<std::string>& allLabels,
                                    const reader::EntryList& filtered,
                                    const std::vector<std::string>& filteredLabels, size_t index);

}  // namespace logpi::viewer
