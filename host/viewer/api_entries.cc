// The entries routes: the newest entries, a page from a cursor, and the
// whole result as a download.
#include <httplib.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/entry_printer.h"
#include "host/reader/json_lines.h"
#include "host/reader/level_label.h"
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
    if (query.format == EntryFormat::kJson && query.newest) {
        SendNewest(query, response);
    } else if (query.format == EntryFormat::kJson) {
        SendPage(query, response);
    } else {
        SendDownload(query, response);
    }
}

void ViewerApi::SendNewest(const ViewQuery& query, httplib::Response& response) {
    // From the newest date back, so that a page shows its last rows before
    // the whole range is counted.
    RequestReading reading(setup_, query, false);
    const std::vector<std::string> dates = reading.reader.Dates();
    std::deque<std::pair<std::shared_ptr<const DateEntries>, size_t>> shown;
    for (size_t d = dates.size(); d-- > 0 && shown.size() < *query.newest;) {
        const auto day = ReadDateThroughCache(reading, query, dates[d]);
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
    }
    body += "],\"next\":null,\"errors\":" + JsonText(reading.Errors(setup_.folders)) + '}';
    response.set_content(body, "application/json");
}

void ViewerApi::SendPage(const ViewQuery& query, httplib::Response& response) {
    RequestReading reading(setup_, query, false);
    EntryWalk walk(reading.reader, reading.filter, reading.exclusion, query.cursor, &cache_,
                   FilterKey(query));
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
    while (!next && walk.NextDate(&day, &from, &date, limit - count + 1)) {
        for (size_t i = from; i < day->entries.size(); ++i) {
            if (count == limit) {
                next = MatchPosition{date, day->first + i};
                break;
            }
            if (count++ > 0) body += ',';
            std::string& entry = json.ObjectOf(day->entries[i]);
            reading.highlight.AddMarks(day->entries[i], &entry);
            body += entry;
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

// A download: the whole result, a date at a time, so that it never needs
// room for more than one date's entries.
struct Download {
    Download(std::unique_ptr<reader::Presentation> presentation, const ViewQuery& query, bool lines)
        : how(std::move(presentation)), json(*how), raw(lines), left(query.limit) {}

    std::unique_ptr<reader::Presentation> how;
    reader::EntryJson json;
    bool raw;
    std::optional<size_t> left;
};

}  // namespace

void ViewerApi::SendDownload(const ViewQuery& query, httplib::Response& response) {
    const bool raw = query.format == EntryFormat::kRaw;
    auto reading = std::make_shared<RequestReading>(setup_, query, raw);
    reading->streamed = true;
    auto walk = std::make_shared<EntryWalk>(reading->reader, reading->filter, reading->exclusion,
                                            query.cursor);
    auto how = std::make_unique<reader::Presentation>(reading->HowShown());
    how->dayFiles = &walk->dayFiles();
    auto download = std::make_shared<Download>(std::move(how), query, raw);
    const std::string name = "logcore-" + std::to_string(query.since) + "-" +
                             (query.openEnd ? std::string("now") : std::to_string(query.until)) +
                             (raw ? ".log" : ".jsonl");
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_chunked_content_provider(
        raw ? "text/plain; charset=utf-8" : "application/jsonl",
        StreamedBody([reading, walk, download](httplib::DataSink& sink) {
            std::shared_ptr<const DateEntries> day;
            size_t from = 0;
            std::string date, text;
            if (download->left == size_t{0} || !walk->NextDate(&day, &from, &date)) {
                sink.done();
                return true;
            }
            for (size_t i = from; i < day->entries.size() && download->left != size_t{0}; ++i) {
                if (download->left) --*download->left;
                const reader::Entry& entry = day->entries[i];
                text += download->raw ? entry.line : download->json.ObjectOf(entry);
                text += '\n';
                if (text.size() >= 64 * 1024) {
                    if (!sink.write(text.data(), text.size())) return false;
                    text.clear();
                }
            }
            return text.empty() || sink.write(text.data(), text.size());
        }));
}

}  // namespace logpi::viewer
