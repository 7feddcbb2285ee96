// The entries of a reading from a cursor on, a date at a time: what a page
// of entries, a download and the context read. Through the date cache when
// given one, so that a page deep in a long date reads that date once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/date_windows.h"
#include "host/reader/entry_filter.h"
#include "host/reader/log_reader.h"
#include "host/viewer/date_cache.h"
#include "host/viewer/entry_text_patterns.h"
#include "host/viewer/memory_budget.h"
#include "host/viewer/view_query.h"

namespace logpi::viewer {

// From the entry at `cursor` (or the first) on, date by date. The reader,
// filter, exclusion and cache must outlive the walk; `filterKey` names
// what the filter and exclusion let through, in the cache's keys.
class EntryWalk {
  public:
    // With `share`, a date's notes beyond a window are made only where the
    // server's memory has room for them.
    EntryWalk(reader::LogReader& reader, const reader::EntryFilter& filter,
              const Exclusion& exclusion, const std::optional<MatchPosition>& cursor,
              DateCache* cache = nullptr, std::string filterKey = {},
              MemoryShare* share = nullptr);

    // The next date's entries, and where the walk starts in them; false after the last.
    // With `wanted` (only with a cache), the entries may be only those from
    // the walk's start on, at least `wanted` of them where the date has that many.
    bool NextDate(std::shared_ptr<const DateEntries>* day, size_t* from, std::string* date,
                  size_t wanted = 0);

    // The newest `count` matching entries of `date` (before the exclusion
    // is applied), in the order shown: the memory of `count` entries, not
    // of the date's.
    std::shared_ptr<const DateEntries> NewestOf(const std::string& date, size_t count);

    // The first date not yet walked, if any.
    std::optional<std::string> UpcomingDate() const;

    // The day files of the date last walked, which its entries index.
    const std::vector<std::string>& dayFiles() const { return dayFiles_; }

  private:
    std::shared_ptr<const DateEntries> ReadWholeDate(const std::string& key,
                                                     const std::string& date);
    std::shared_ptr<const DateEntries> ReadFromNotedLines(const std::string& key,
                                                          const std::string& date, size_t start,
                                                          size_t wanted);
    // Null for a date whose notes are more than the cache keeps, whose
    // `windows` then come one after another, the first in `first`.
    std::shared_ptr<const DateEntries> NotedLinesOf(const std::string& key,
                                                    const std::string& date,
                                                    std::unique_ptr<reader::DateWindows>* windows,
                                                    reader::DateIndex* first);
    std::shared_ptr<const DateEntries> ReadFromWindows(reader::DateWindows& windows,
                                                       reader::DateIndex window, size_t start,
                                                       size_t wanted);
    void KeepDayFiles(DateEntries* day) const;

    reader::LogReader& reader_;
    const reader::EntryFilter& filter_;
    const Exclusion& exclusion_;
    std::vector<std::string> dates_;
    std::optional<MatchPosition> cursor_;
    DateCache* cache_;
    std::string filterKey_;
    MemoryShare* share_;
    size_t at_ = 0;
    std::vector<std::string> dayFiles_;
};

// Notes where the matching lines of `date` lie, in the order shown, their
// files numbered as `reader` numbers them; with `newest` not 0, only the
// newest that many.
void NoteMatchingLines(reader::LogReader& reader, const reader::EntryFilter& filter,
                       const std::string& date, size_t newest, reader::DateIndex* index);

}  // namespace logpi::viewer
