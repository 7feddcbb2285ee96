// The entries and context routes read from the fleet's store: the same
// answers as of the central tree of the same entries, a date at a time,
// each date asked of the store from the cursor's place on.
#include <httplib.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/json_lines.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/store_view.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_api.h"

namespace logpi::viewer {
namespace {

constexpr size_t kDefaultPageEntries = 500;
// Counted on each side of the entry, so a context holds at most 101 entries.
constexpr size_t kContextEntries = 50;
// A piece is sent once it reaches this size, so it can exceed it by part of an entry.
constexpr size_t kDownloadPieceBytes = 256 * 1024;

}  // namespace

void ViewerApi::SendStoreEntries(const ViewQuery& query, httplib::Response& response) {
    std::shared_ptr<void> place;
    // A download takes its place before the work slot, so one that gets no place never asks for a
    // slot. The place then moves into the streamed body.
    if (query.format != EntryFormat::kJson && !(place = TakeDownloadPlace(response))) return;
    const WorkSlot slot(CurrentRequest());
    if (!slot.taken()) return;
    if (query.format == EntryFormat::kJson && query.newest) {
        SendStoreNewest(query, response);
    } else if (query.format == EntryFormat::kJson) {
        SendStorePage(query, response);
    } else {
        SendStoreDownload(query, response, std::move(place));
    }
}

// Walks the dates from the last to the first and reads each one backwards, putting every entry in
// front, so that the list ends up oldest first. With newest=100 and 30 matches in the last date,
// the date before it is asked for 70.
void ViewerApi::SendStoreNewest(const ViewQuery& query, httplib::Response& response) {
    StoreView view(*setup_.store, setup_.modules, query, Labels());
    const std::vector<std::string> dates = view.Dates();
    std::deque<reader::Entry> shown;
    for (size_t d = dates.size(); d-- > 0 && shown.size() < *query.newest;) {
        view.Read(dates[d], true, 0, *query.newest - shown.size(),
                  [&](const reader::Entry& entry, const StoreKey&) {
                      shown.push_front(entry);
                      return true;
                  });
    }
    reader::EntryJson json(view.HowShown());
    const Highlight highlight(query);
    std::string body = "{\"entries\":[";
    for (size_t i = 0; i < shown.size(); ++i) {
        std::string& object = json.ObjectOf(shown[i]);
        highlight.AddMarks(shown[i], &object);
        if (i > 0) body += ',';
        body += object;
        // The body is handed over only when complete, so an answer that grows too large can still
        // be replaced by the error.
        if (body.size() > setup_.answerBytes) return SendTooLarge(response);
    }
    body += "],\"next\":null,\"errors\":[]}";
    response.set_content(body, "application/json");
}

// Fills one page from the cursor's place on, going into later dates until the limit is reached,
// the dates run out or the body is too large. `next` is the place to go on from, which the client
// gives back as its cursor; null means that no later place is left.
void ViewerApi::SendStorePage(const ViewQuery& query, httplib::Response& response) {
    StoreView view(*setup_.store, setup_.modules, query, Labels());
    const std::vector<std::string> dates = view.Dates();
    reader::EntryJson json(view.HowShown());
    const Highlight highlight(query);
    const size_t limit = query.limit.value_or(kDefaultPageEntries);
    size_t at = 0;
    if (query.cursor) {
        // A cursor whose date is not in the list goes on at the next later one. With dates
        // 20240101 and 20240103, a cursor at 20240102:7 starts at 20240103, and from index 0,
        // since its index counts only within its own date.
        at = static_cast<size_t>(
            std::lower_bound(dates.begin(), dates.end(), query.cursor->date) - dates.begin());
    }
    std::string body = "{\"entries\":[";
    size_t count = 0;
    bool tooLarge = false;
    std::optional<MatchPosition> next;
    for (; !next && !tooLarge && at < dates.size(); ++at) {
        const std::string& date = dates[at];
        const size_t start = query.cursor && query.cursor->date == date ? query.cursor->index : 0;
        size_t taken = 0;
        // One more than the page holds: whether the date goes on.
        view.Read(date, false, start, limit - count + 1,
                  [&](const reader::Entry& entry, const StoreKey&) {
                      // This is the extra entry: it is not shown, only its place is kept. With a
                      // limit of 500 and a start of 1200, the 501st entry sets `next` to index
                      // 1700 of this date.
                      if (count == limit) {
                          next = MatchPosition{date, start + taken};
                          return false;
                      }
                      if (count++ > 0) body += ',';
                      std::string& object = json.ObjectOf(entry);
                      highlight.AddMarks(entry, &object);
                      body += object;
                      ++taken;
                      tooLarge = body.size() > setup_.answerBytes;
                      return !tooLarge;
                  });
        // The page filled up just as the date ended, so no extra entry came. The next page starts
        // with the following date, or there is none after the last.
        if (!next && count == limit) {
            if (at + 1 < dates.size()) next = MatchPosition{dates[at + 1], 0};
            break;
        }
    }
    if (tooLarge) return SendTooLarge(response);
    body += "],\"next\":";
    body += next ? "\"" + MatchPositionText(*next) + "\"" : std::string("null");
    body += ",\"errors\":[]}";
    response.set_content(body, "application/json");
}

// Sets the headers and leaves the reading to the body, which runs after this method has returned.
// The body therefore shares ownership of the view and the dates, has its own copy of the query,
// and keeps the download's place for as long as it exists.
void ViewerApi::SendStoreDownload(const ViewQuery& query, httplib::Response& response,
                                  std::shared_ptr<void> place) {
    const bool raw = query.format == EntryFormat::kRaw;
    auto view = std::make_shared<StoreView>(*setup_.store, setup_.modules, query, Labels());
    // Asked for before any read, because the raw format copies each entry's line.
    if (raw) view->KeepLines();
    auto dates = std::make_shared<std::vector<std::string>>(view->Dates());
    const std::string name = "logcore-" + std::to_string(query.since) + "-" +
                             (query.openEnd ? std::string("now") : std::to_string(query.until)) +
                             (raw ? ".log" : ".jsonl");
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    // A date is streamed from the store as it comes, a piece at a time: the
    // server holds a piece, never a date.
    response.set_chunked_content_provider(
        raw ? "text/plain; charset=utf-8" : "application/jsonl",
        StreamedBody([view, dates, query, place, raw](httplib::DataSink& sink) {
            reader::EntryJson json(view->HowShown());
            std::optional<size_t> left = query.limit;
            size_t at = 0;
            if (query.cursor) {
                at = static_cast<size_t>(
                    std::lower_bound(dates->begin(), dates->end(), query.cursor->date) -
                    dates->begin());
            }
            std::string piece;
            bool written = true;
            // An empty `left` means no limit; it compares unequal to 0, so the loop then runs
            // through all dates.
            for (; at < dates->size() && written && left != size_t{0}; ++at) {
                const std::string& date = (*dates)[at];
                const size_t start =
                    query.cursor && query.cursor->date == date ? query.cursor->index : 0;
                const size_t taken = view->Read(
                    date, false, start, left.value_or(SIZE_MAX),
                    [&](const reader::Entry& entry, const StoreKey&) {
                        if (raw) {
                            piece += entry.line;
                        } else {
                            json.AppendTo(piece, entry);
                        }
                        piece += '\n';
                        if (piece.size() >= kDownloadPieceBytes) {
                            // A failed write ends the read through the callback's result, then the
                            // loop over the dates, and last makes the body return false without
                            // done(), so that a broken download is not closed as a complete one.
                            written = sink.write(piece.data(), piece.size());
                            piece.clear();
                        }
                        return written;
                    });
                // The limit spans the dates: of 1000, a first date that gives 600 leaves 400 for
                // the next. The min keeps the unsigned count from wrapping.
                if (left) *left -= std::min(*left, taken);
            }
            if (!written || (!piece.empty() && !sink.write(piece.data(), piece.size()))) {
                return false;
            }
            sink.done();
            return true;
        }));
}

// Finds the entry's place among all entries, then gathers it with up to 50 after and 50 before,
// crossing into neighbouring dates on both sides. When both `entry` and `cursor` are given,
// `entry` decides.
void ViewerApi::SendStoreContext(const ViewQuery& query, httplib::Response& response) {
    if (!query.entry && !query.cursor) {
        throw ParameterError("entry", "entry: give entry=YYYYMMDD:N, or cursor with the filters");
    }
    const std::vector<std::string> labels = Labels();
    // Around the entry, whatever the filters: every device, level and text.
    const ViewQuery all;
    StoreView everything(*setup_.store, setup_.modules, all, labels);
    MatchPosition target;
    if (query.entry) {
        target = *query.entry;
    } else {
        // The cursor's index counts only the entries that pass the filters. Its key carries the
        // place over to the unfiltered view: if the match at index 3 has 90 entries of its date
        // before it, the target's index is 90.
        StoreView filtered(*setup_.store, setup_.modules, query, labels);
        std::optional<StoreKey> found;
        filtered.Read(query.cursor->date, false, query.cursor->index, 1,
                      [&](const reader::Entry&, const StoreKey& key) {
                          found = key;
                          return false;
                      });
        if (!found) throw NoSuchEntry("cursor", "cursor: no entry " + MatchPositionText(*query.cursor));
        target = MatchPosition{query.cursor->date,
                               static_cast<size_t>(everything.CountBefore(query.cursor->date, *found))};
    }
    const std::vector<std::string> dates = everything.Dates();
    const auto dateAt = std::lower_bound(dates.begin(), dates.end(), target.date);
    struct Shown {
        reader::Entry entry;
        MatchPosition at;
    };
    std::deque<Shown> shown;
    // The search may have landed on a later date, which must not stand in for the one asked for.
    if (dateAt != dates.end() && *dateAt == target.date) {
        everything.Read(target.date, false, target.index, kContextEntries + 1,
                        [&](const reader::Entry& entry, const StoreKey&) {
                            shown.push_back({entry, {target.date, target.index + shown.size()}});
                            return true;
                        });
    }
    // Reached when the date is absent or the index lies past its end. Beyond this point `dateAt`
    // is a real date, which the steps to both sides rely on.
    if (shown.empty()) throw NoSuchEntry("entry", "entry: no entry " + MatchPositionText(target));
    // After it, into the dates that follow where its own ends.
    for (auto d = dateAt + 1; d != dates.end() && shown.size() < kContextEntries + 1; ++d) {
        size_t index = 0;
        everything.Read(*d, false, 0, kContextEntries + 1 - shown.size(),
                        [&](const reader::Entry& entry, const StoreKey&) {
                            shown.push_back({entry, {*d, index++}});
                            return true;
                        });
    }
    // Before it, the same way back.
    const size_t first = target.index - std::min(target.index, kContextEntries);
    size_t before = 0;
    std::deque<Shown> earlier;
    // A target at index 120 gives a `first` of 70 and 50 entries; one at index 20 gives 0 and 20
    // entries, which leaves 30 for the dates before.
    everything.Read(target.date, false, first, target.index - first,
                    [&](const reader::Entry& entry, const StoreKey&) {
                        earlier.push_back({entry, {target.date, first + earlier.size()}});
                        return true;
                    });
    before = earlier.size();
    // The step back is made inside the loop, so the first date is read as well.
    for (auto d = dateAt; d != dates.begin() && before < kContextEntries;) {
        --d;
        const uint64_t total = everything.DateMatches(*d);
        std::deque<Shown> older;
        everything.Read(*d, true, 0, kContextEntries - before,
                        [&](const reader::Entry& entry, const StoreKey&) {
                            // Reading backwards gives the date's last entry first, so the indexes
                            // fall from total - 1: of 300 matches, 299, then 298. Putting each in
                            // front restores the order of time.
                            older.push_front({entry, {*d, static_cast<size_t>(total - 1 - older.size())}});
                            return true;
                        });
        before += older.size();
        // This date comes before all that has been gathered, so it goes in front as a block.
        earlier.insert(earlier.begin(), older.begin(), older.end());
    }
    reader::EntryJson json(everything.HowShown());
    // The marks follow the request's own query, although the entries around the target are chosen
    // without its filters.
    const Highlight highlight(query);
    std::string body = "{\"entry\":\"" + MatchPositionText(target) + "\",\"index\":";
    // The target is the first of `shown`, so the number of earlier entries is its index in the
    // list.
    body += std::to_string(earlier.size()) + ",\"entries\":[";
    size_t written = 0;
    for (const std::deque<Shown>* part : {&earlier, &shown}) {
        for (const Shown& one : *part) {
            std::string& object = json.ObjectOf(one.entry);
            highlight.AddMarks(one.entry, &object);
            // Takes off the closing brace so that `at` can be added as the last field; the text
            // added brings the brace back.
            object.pop_back();
            object += ",\"at\":\"" + MatchPositionText(one.at) + "\"}";
            if (written++ > 0) body += ',';
            body += object;
        }
    }
    response.set_content(body + "],\"errors\":[]}", "application/json");
}

}  // namespace logpi::viewer
