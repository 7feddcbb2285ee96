#include "host/viewer/entry_walk.h"

#include <algorithm>
#include <cstddef>

#include "host/reader/reading.h"
#include "host/viewer/request_control.h"
#include "host/viewer/request_reading.h"

namespace logpi::viewer {

EntryWalk::EntryWalk(reader::LogReader& reader, const reader::EntryFilter& filter,
                     const Exclusion& exclusion, const std::optional<MatchPosition>& cursor,
                     DateCache* cache, std::string filterKey, MemoryShare* share)
    : reader_(reader),
      filter_(filter),
      exclusion_(exclusion),
      dates_(reader.Dates()),
      cursor_(cursor),
      cache_(cache),
      filterKey_(std::move(filterKey)),
      share_(share) {
    if (cursor) {
        at_ = static_cast<size_t>(std::lower_bound(dates_.begin(), dates_.end(), cursor->date) -
                                  dates_.begin());
    }
}

bool EntryWalk::NextDate(std::shared_ptr<const DateEntries>* day, size_t* from, std::string* date,
                         size_t wanted) {
    if (at_ >= dates_.size()) return false;
    *date = dates_[at_++];
    const std::string key =
        cache_ ? filterKey_ + '|' + *date + '|' + reader_.DateSignature(*date) : std::string();
    *day = cache_ ? cache_->Find(key) : nullptr;
    const size_t start = cursor_ && *date == cursor_->date ? cursor_->index : 0;
    if (!*day && wanted > 0 && exclusion_.empty()) {
        if (auto part = ReadFromNotedLines(key, *date, start, wanted)) {
            dayFiles_ = part->dayFiles;
            *from = 0;
            *day = std::move(part);
            return true;
        }
    }
    if (!*day) *day = ReadWholeDate(key, *date);
    dayFiles_ = (*day)->dayFiles;
    const size_t count = (*day)->entries.size();
    *from = cursor_ && *date == cursor_->date ? std::min(cursor_->index, count) : 0;
    return true;
}

std::optional<std::string> EntryWalk::UpcomingDate() const {
    if (at_ >= dates_.size()) return std::nullopt;
    return dates_[at_];
}

std::shared_ptr<const DateEntries> EntryWalk::ReadWholeDate(const std::string& key,
                                                            const std::string& date) {
    auto read = std::make_shared<DateEntries>();
    reader::ReadDateInOrder(reader_, filter_, date, false, false, &read->entries);
    exclusion_.RemoveExcluded(&read->entries);
    KeepDayFiles(read.get());
    // A read its request cancelled may have ended early: not kept.
    if (cache_ && !CurrentRequestCancelled()) cache_->Keep(key, read);
    return read;
}

// `wanted` entries of `date` from its `start`th, from the places of its
// lines (noted once per version of its files); null when a file the
// places name is no longer listed.
std::shared_ptr<const DateEntries> EntryWalk::ReadFromNotedLines(const std::string& key,
                                                                 const std::string& date,
                                                                 size_t start, size_t wanted) {
    std::unique_ptr<reader::DateWindows> windows;
    reader::DateIndex first;
    const std::shared_ptr<const DateEntries> noted = NotedLinesOf(key, date, &windows, &first);
    if (!noted && windows) return ReadFromWindows(*windows, std::move(first), start, wanted);
    if (!noted) return nullptr;
    // The places name day files by path: this reader numbers them its own way.
    reader::DateIndex slice;
    slice.files = noted->lines.files;
    for (reader::DateIndex::File& file : slice.files) {
        const std::string& path = noted->dayFiles[static_cast<size_t>(file.dayFile)];
        const auto& paths = reader_.dayFiles();
        const auto found = std::find(paths.begin(), paths.end(), path);
        if (found == paths.end()) return nullptr;
        file.dayFile = static_cast<int>(found - paths.begin());
    }
    const auto& lines = noted->lines.lines;
    const size_t begin = std::min(start, lines.size());
    const size_t end = begin + std::min(wanted, lines.size() - begin);
    slice.lines.assign(lines.begin() + static_cast<ptrdiff_t>(begin),
                       lines.begin() + static_cast<ptrdiff_t>(end));
    auto part = std::make_shared<DateEntries>();
    part->first = begin;
    reader::Entry scratch;
    reader_.ReadIndexed(slice, scratch,
                        [&](const reader::Entry& entry) { part->entries.push_back(entry); });
    KeepDayFiles(part.get());
    return part;
}

// The places of the date's matching lines, through the cache; null when the
// request was cancelled while they were noted, or when they are more than
// the cache would keep.
std::shared_ptr<const DateEntries> EntryWalk::NotedLinesOf(
    const std::string& key, const std::string& date,
    std::unique_ptr<reader::DateWindows>* windows, reader::DateIndex* first) {
    const std::string linesKey = "lines|" + key;
    std::shared_ptr<const DateEntries> noted = cache_->Find(linesKey);
    if (noted) return noted;
    // Half the cache: a date noted beyond it would push out all else. Each
    // request that notes a date holds its notes until the cache has them:
    // beyond a window, only while the server's memory has room for them.
    constexpr size_t kLineBytes = sizeof(reader::DateIndex::Line);
    size_t most = std::max<size_t>(cache_->maximumBytes() / 2 / kLineBytes,
                                   reader::DateWindows::kWindowLines);
    const size_t beyond = (most - reader::DateWindows::kWindowLines) * kLineBytes;
    const bool borrowed = share_ != nullptr && beyond > 0 && share_->Borrow(beyond);
    if (share_ != nullptr && !borrowed) most = reader::DateWindows::kWindowLines;
    auto dateWindows = std::make_unique<reader::DateWindows>(reader_, filter_, date, most);
    reader::DateIndex index;
    dateWindows->Next(&index);
    if (borrowed) share_->GiveBack(beyond);
    if (CurrentRequestCancelled()) return nullptr;
    if (!dateWindows->whole()) {
        *windows = std::move(dateWindows);
        *first = std::move(index);
        return nullptr;
    }
    auto note = std::make_shared<DateEntries>();
    index.lines.shrink_to_fit();
    note->lines = std::move(index);
    for (reader::DateIndex::File& file : note->lines.files) {
        note->dayFiles.push_back(reader_.dayFiles()[static_cast<size_t>(file.dayFile)]);
        file.dayFile = static_cast<int>(note->dayFiles.size() - 1);
    }
    cache_->Keep(linesKey, note);
    return note;
}

// `wanted` entries from the `start`th of a date too large to note whole:
// its windows in turn up to them, each read again for each page.
std::shared_ptr<const DateEntries> EntryWalk::ReadFromWindows(reader::DateWindows& windows,
                                                              reader::DateIndex window,
                                                              size_t start, size_t wanted) {
    auto part = std::make_shared<DateEntries>();
    part->first = start;
    reader::Entry scratch;
    size_t passed = 0;
    do {
        const size_t count = window.lines.size();
        if (passed + count > start) {
            const size_t from = start > passed ? start - passed : 0;
            const size_t to = std::min(count, from + wanted - part->entries.size());
            reader_.ReadIndexed(window, from, to, scratch,
                                [&](const reader::Entry& entry) { part->entries.push_back(entry); });
        }
        passed += count;
    } while (part->entries.size() < wanted && !CurrentRequestCancelled() && windows.Next(&window));
    KeepDayFiles(part.get());
    return part;
}

std::shared_ptr<const DateEntries> EntryWalk::NewestOf(const std::string& date, size_t count) {
    auto newest = std::make_shared<DateEntries>();
    reader::DateIndex index;
    NoteMatchingLines(reader_, filter_, date, count, &index);
    reader::Entry scratch;
    reader_.ReadIndexed(index, scratch,
                        [&](const reader::Entry& entry) { newest->entries.push_back(entry); });
    KeepDayFiles(newest.get());
    dayFiles_ = newest->dayFiles;
    return newest;
}

void NoteMatchingLines(reader::LogReader& reader, const reader::EntryFilter& filter,
                       const std::string& date, size_t newest, reader::DateIndex* index) {
    reader::ReadLimits limits;
    limits.filter = &filter;
    limits.index = index;
    limits.newest = newest;
    reader::EntryList unused;
    reader.ReadDate(date, &unused, false, limits);
    reader::SortInTimeOrder(*index);
    index->lines.shrink_to_fit();
}

// Points the entries at a list of their own, which outlives the reader.
void EntryWalk::KeepDayFiles(DateEntries* day) const {
    std::vector<int> renumbered(reader_.dayFiles().size(), -1);
    for (reader::Entry& entry : day->entries) {
        if (entry.dayFile < 0) continue;
        int& number = renumbered[static_cast<size_t>(entry.dayFile)];
        if (number < 0) {
            number = static_cast<int>(day->dayFiles.size());
            day->dayFiles.push_back(DayFileName(
                reader_.folders(), reader_.dayFiles()[static_cast<size_t>(entry.dayFile)]));
        }
        entry.dayFile = number;
    }
}

}  // namespace logpi::viewer
