// The entries routes: the newest entries, a page from a cursor, and the
// whole result as a download.
#include <httplib.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/date_windows.h"
#include "host/reader/entry_printer.h"
#include "host/reader/json_lines.h"
#include "host/reader/level_label.h"
#include "host/reader/output_text.h"
#include "host/reader/time_text.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/entry_walk.h"
#include "host/viewer/request_reading.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_api.h"

namespace logpi::viewer {
namespace {

constexpr size_t kDefaultPageEntries = 500;

}  // namespace

void ViewerApi::SendEntries(const ViewQuery& query, httplib::Response& response) {
    // A download waits for its place before its reading slot: a slot held
    // while waiting would keep the downloads in progress from their pieces.
    std::shared_ptr<void> place;
    if (query.format != EntryFormat::kJson && !(place = TakeDownloadPlace(response))) return;
    const WorkSlot slot(CurrentRequest());
    if (!slot.taken()) return;
    if (query.format != EntryFormat::kJson) return SendDownload(query, response, std::move(place));
    MemoryShare share(budget_, CurrentRequest());
    if (!share.Add(kReadingBytes)) return;
    if (query.newest) {
        SendNewest(query, response, share);
    } else {
        SendPage(query, response, share);
    }
}

std::shared_ptr<void> ViewerApi::TakeDownloadPlace(httplib::Response& response) {
    // Slow clients of one address would otherwise hold every place: they
    // may have half of them.
    const size_t most = std::max<size_t>(1, WorkSlot::Count(WorkSlot::Pool::kDownload) / 2);
    RequestControl* control = CurrentRequest();
    const std::string peer = control != nullptr ? control->peer() : std::string();
    {
        const std::lock_guard<std::mutex> lock(downloadsMutex_);
        if (downloadsPerAddress_[peer] >= most) {
            SendError(response, 503, "too many downloads in progress from " + peer);
            return nullptr;
        }
        ++downloadsPerAddress_[peer];
    }
    struct Place {
        Place(ViewerApi* owner, std::string address, RequestControl* control)
            : api(owner), peer(std::move(address)), slot(control, WorkSlot::Pool::kDownload) {}
        ~Place() {
            const std::lock_guard<std::mutex> lock(api->downloadsMutex_);
            if (--api->downloadsPerAddress_[peer] == 0) api->downloadsPerAddress_.erase(peer);
        }
        ViewerApi* api;
        std::string peer;
        WorkSlot slot;
    };
    auto place = std::make_shared<Place>(this, peer, control);
    if (!place->slot.taken()) return nullptr;
    return place;
}

void ViewerApi::SendNewest(const ViewQuery& query, httplib::Response& response,
                           MemoryShare& share) {
    // From the newest date back, so that a page shows its last rows before
    // the whole range is counted.
    RequestReading reading(setup_, query, false);
    const std::vector<std::string> dates = reading.reader.Dates();
    // Without an exclusion only the newest entries wanted are read, whatever
    // the size of the day; an exclusion may drop any of them.
    EntryWalk walk(reading.reader, reading.filter, reading.exclusion, std::nullopt);
    std::deque<std::pair<std::shared_ptr<const DateEntries>, size_t>> shown;
    // The places of as many lines as are wanted, noted as a heap.
    if (!share.Add(*query.newest * sizeof(reader::DateIndex::Line))) return;
    size_t held = share.held();
    for (size_t d = dates.size(); d-- > 0 && shown.size() < *query.newest;) {
        const auto day = reading.exclusion.empty()
                             ? walk.NewestOf(dates[d], *query.newest - shown.size())
                             : ReadDateThroughCache(reading, query, dates[d]);
        if (day && !share.AtLeast(held += BytesOf(*day))) return;
        for (size_t i = day ? day->entries.size() : 0; i-- > 0 && shown.size() < *query.newest;) {
            shown.emplace_front(day, i);
        }
    }
    std::map<const DateEntries*, std::unique_ptr<reader::EntryJson>> writers;
    std::string body = "{\"entries\":[";
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto& [day, index] = shown[i];
        auto& writer = writers[day.get()];
        if (!writer) {
            reader::Presentation how = reading.HowShown();
            how.dayFiles = &day->dayFiles;
            writer = std::make_unique<reader::EntryJson>(std::move(how));
        }
        std::string& json = writer->ObjectOf(day->entries[index]);
        reading.highlight.AddMarks(day->entries[index], &json);
        if (i > 0) body += ',';
        body += json;
        if (body.size() > setup_.answerBytes) return SendTooLarge(response);
        if (!share.AtLeast(held + body.capacity())) return;
    }
    body += "],\"next\":null,\"errors\":" + JsonText(reading.Errors(setup_.folders)) + '}';
    response.set_content(body, "application/json");
}

void ViewerApi::SendTooLarge(httplib::Response& response) const {
    const size_t bytes = setup_.answerBytes;
    const std::string most = bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB"
                                                    : std::to_string(bytes >> 10) + " KiB";
    SendError(response, 503, "the answer would hold more than " + most + ": ask for fewer entries");
}

void ViewerApi::SendPage(const ViewQuery& query, httplib::Response& response,
                         MemoryShare& share) {
    RequestReading reading(setup_, query, false);
    EntryWalk walk(reading.reader, reading.filter, reading.exclusion, query.cursor, &cache_,
                   FilterKey(query), &share);
    reader::Presentation how = reading.HowShown();
    how.dayFiles = &walk.dayFiles();
    reader::EntryJson json(std::move(how));
    const size_t limit = query.limit.value_or(kDefaultPageEntries);
    std::string body = "{\"entries\":[";
    size_t count = 0;
    std::optional<MatchPosition> next;
    std::shared_ptr<const DateEntries> day;
    size_t from = 0;
    std::string date;
    size_t held = share.held();
    while (!next && walk.NextDate(&day, &from, &date, limit - count + 1)) {
        // A date read whole may be the cache's too: counted here all the same.
        if (!share.AtLeast(held += BytesOf(*day))) return;
        for (size_t i = from; i < day->entries.size(); ++i) {
            if (count == limit) {
                next = MatchPosition{date, day->first + i};
                break;
            }
            if (count++ > 0) body += ',';
            std::string& entry = json.ObjectOf(day->entries[i]);
            reading.highlight.AddMarks(day->entries[i], &entry);
            body += entry;
            if (body.size() > setup_.answerBytes) return SendTooLarge(response);
            if (!share.AtLeast(held + body.capacity())) return;
        }
        if (!next && count == limit) {
            if (auto upcoming = walk.UpcomingDate()) next = MatchPosition{*upcoming, 0};
            break;
        }
    }
    body += "],\"next\":";
    body += next ? "\"" + MatchPositionText(*next) + "\"" : std::string("null");
    body += ",\"errors\":" + JsonText(reading.Errors(setup_.folders)) + '}';
    response.set_content(body, "application/json");
}

namespace {

// A download: the whole result, a date at a time, from the places of the
// date's matching lines a window of its times at a time, so that it holds
// the places of a window's lines and a few of their entries at once,
// whatever the size of the date. Each turn reads in a work slot and sends
// once it has given the slot back, the deadline's clock standing still
// while the client takes what it is sent.
class Download {
  public:
    Download(std::shared_ptr<RequestReading> reading, const ViewQuery& query, bool raw)
        : reading_(std::move(reading)),
          dates_(reading_->reader.Dates()),
          raw_(raw),
          left_(query.limit) {
        for (const std::string& path : reading_->reader.dayFiles()) {
            names_.push_back(DayFileName(reading_->reader.folders(), path));
        }
        reader::Presentation how = reading_->HowShown();
        how.dayFiles = &names_;
        json_ = std::make_unique<reader::EntryJson>(std::move(how));
        if (query.cursor) {
            cursor_ = *query.cursor;
            at_ = static_cast<size_t>(
                std::lower_bound(dates_.begin(), dates_.end(), cursor_->date) - dates_.begin());
        }
    }

    // Reads the next piece of the result into `text`, about `bytes` of it;
    // false once all is read.
    bool Read(std::string* text, size_t bytes) {
        reader::Entry scratch;
        while (text->size() < bytes && left_ != size_t{0}) {
            if (next_ == index_.lines.size()) {
                if (CurrentRequestCancelled()) return false;
                next_ = 0;
                if (date_ && date_->Next(&index_)) continue;
                date_.reset();
                index_ = {};
                if (at_ == dates_.size()) return false;
                skip_ = cursor_ && cursor_->date == dates_[at_] ? cursor_->index : 0;
                date_ = std::make_unique<reader::DateWindows>(reading_->reader, reading_->filter,
                                                              dates_[at_++]);
                continue;
            }
            const size_t last = std::min(index_.lines.size(), next_ + kLinesAtOnce);
            if (raw_ && reading_->exclusion.empty()) {
                CopyStored(last, text);
            } else {
                reading_->reader.ReadIndexed(index_, next_, last, scratch,
                                             [&](const reader::Entry& entry) { Add(entry, text); });
            }
            next_ = last;
        }
        // A date's next window may hold nothing: the next turn then finds the end.
        return left_ != size_t{0} && (next_ < index_.lines.size() || date_ || at_ < dates_.size());
    }

  private:
    static constexpr size_t kLinesAtOnce = 256;

    // The lines [next_, last) as stored, with no entry made of them: what a
    // raw download without an exclusion sends.
    void CopyStored(size_t last, std::string* text) {
        const size_t skipped = std::min(skip_, last - next_);
        skip_ -= skipped;
        const size_t from = next_ + skipped;
        const size_t to = left_ ? std::min(last, from + *left_) : last;
        stored_.clear();
        const size_t copied = reading_->reader.CopyIndexed(index_, from, to, stored_);
        if (left_) *left_ -= copied;
        text->append(stored_.data(), stored_.size());
    }

    void Add(const reader::Entry& entry, std::string* text) {
        if (left_ == size_t{0} || reading_->exclusion.Excludes(entry)) return;
        if (skip_ > 0) {
            --skip_;
            return;
        }
        if (left_) --*left_;
        *text += raw_ ? entry.line : json_->ObjectOf(entry);
        *text += '\n';
    }

    std::shared_ptr<RequestReading> reading_;
    std::vector<std::string> dates_;
    std::vector<std::string> names_;
    std::unique_ptr<reader::EntryJson> json_;
    bool raw_;
    std::optional<size_t> left_;
    std::optional<MatchPosition> cursor_;
    size_t at_ = 0;
    size_t skip_ = 0;
    // The date being read, a window of its times at a time.
    std::unique_ptr<reader::DateWindows> date_;
    reader::DateIndex index_;
    size_t next_ = 0;
    reader::OutputText stored_;
};

constexpr size_t kDownloadPieceBytes = 256 * 1024;

// What a download holds beside its reading: the notes of a window (and of a
// part of a file while a date is counted), and a piece read while the one
// before is sent.
constexpr size_t kDownloadBytes =
    (reader::DateWindows::kWindowLines + reader::DateWindows::kWindowLines / 4) *
        sizeof(reader::DateIndex::Line) +
    2 * kDownloadPieceBytes;

}  // namespace

void ViewerApi::SendDownload(const ViewQuery& query, httplib::Response& response,
                             std::shared_ptr<void> place) {
    auto share = std::make_shared<MemoryShare>(budget_, CurrentRequest());
    if (!share->Add(kReadingBytes + kDownloadBytes)) return;
    const bool raw = query.format == EntryFormat::kRaw;
    auto reading = std::make_shared<RequestReading>(setup_, query, raw);
    reading->streamed = true;
    auto download = std::make_shared<Download>(reading, query, raw);
    // The first piece is read before the status goes out, so that a reading
    // past its deadline is still a 503.
    auto first = std::make_shared<std::string>();
    auto more = std::make_shared<bool>(download->Read(first.get(), kDownloadPieceBytes));
    const std::string name = "logcore-" + std::to_string(query.since) + "-" +
                             (query.openEnd ? std::string("now") : std::to_string(query.until)) +
                             (raw ? ".log" : ".jsonl");
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_chunked_content_provider(
        raw ? "text/plain; charset=utf-8" : "application/jsonl",
        StreamedBody([download, first, more, place, share](httplib::DataSink& sink) {
            std::string text;
            text.swap(*first);
            if (text.empty() && *more) {
                RequestControl* control = CurrentRequest();
                if (control != nullptr) control->ResumeWork();
                {
                    const WorkSlot slot(control);
                    if (!slot.taken()) return false;
                    *more = download->Read(&text, kDownloadPieceBytes);
                }
                if (control != nullptr) control->PauseWork();
                // What was read past the deadline is not the whole truth.
                if (CurrentRequestCancelled()) return false;
            }
            if (!text.empty() && !sink.write(text.data(), text.size())) return false;
            if (!*more) sink.done();
            return true;
        }));
}

}  // namespace logpi::viewer
