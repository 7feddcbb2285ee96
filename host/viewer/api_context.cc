// The context route: an entry with what came before and after it, unfiltered.
#include <httplib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/entry_printer.h"
#include "host/reader/json_lines.h"
#include "host/reader/level_label.h"
#include "host/reader/time_text.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/entry_context.h"
#include "host/viewer/request_reading.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_api.h"

namespace logpi::viewer {
namespace {

constexpr size_t kContextEntries = 50;

// The context answer: each entry shown with its place among all entries of
// its date, and the marks of the query's text search.
std::string ContextBody(const EntryContext& context, const MatchPosition& target,
                        const RequestReading& everything, const Highlight& highlight,
                        const Json& errors) {
    std::map<const DateEntries*, std::unique_ptr<reader::EntryJson>> writers;
    std::string body = "{\"entry\":\"" + MatchPositionText(target) + "\",\"index\":";
    body += std::to_string(context.target) + ",\"entries\":[";
    for (size_t i = 0; i < context.places.size(); ++i) {
        const ContextPlace& place = context.places[i];
        auto& writer = writers[place.day.get()];
        if (!writer) {
            reader::Presentation how = everything.HowShown();
            how.dayFiles = &place.day->dayFiles;
            writer = std::make_unique<reader::EntryJson>(std::move(how));
        }
        const reader::Entry& entry = place.day->entries[place.index];
        std::string& json = writer->ObjectOf(entry);
        highlight.AddMarks(entry, &json);
        json.pop_back();
        json += ",\"at\":\"" + MatchPositionText({place.date, place.index}) + "\"}";
        if (i > 0) body += ',';
        body += json;
    }
    return body + "],\"errors\":" + JsonText(errors) + '}';
}

}  // namespace

void ViewerApi::SendContext(const ViewQuery& query, httplib::Response& response) {
    if (!query.entry && !query.cursor) {
        throw ParameterError("entry", "entry: give entry=YYYYMMDD:N, or cursor with the filters");
    }
    // The filtered date first, in a reading of its own that ends before the
    // next begins: only the newest reader of a thread receives its documents.
    std::shared_ptr<const DateEntries> chosen;
    std::vector<std::string> chosenLabels;
    if (!query.entry) {
        RequestReading filtered(setup_, query, false);
        chosen = ReadDateThroughCache(filtered, query, query.cursor->date);
        if (!chosen || query.cursor->index >= chosen->entries.size()) {
            throw NoSuchEntry("cursor", "cursor: no entry " + MatchPositionText(*query.cursor));
        }
        chosenLabels = reader::LabelsOf(filtered.reader.folders());
    }
    // Around the entry, whatever the filters: every folder, level and text.
    const ViewQuery all;
    RequestReading everything(setup_, all, false);
    MatchPosition target;
    if (query.entry) {
        target = *query.entry;
    } else {
        const auto day = ReadDateThroughCache(everything, all, query.cursor->date);
        const std::optional<size_t> place =
            day ? PlaceAmongAll(day->entries, reader::LabelsOf(everything.reader.folders()),
                                chosen->entries, chosenLabels, query.cursor->index)
                : std::nullopt;
        if (!place) throw NoSuchEntry("cursor", "cursor: no entry " + MatchPositionText(*query.cursor));
        target = MatchPosition{query.cursor->date, *place};
    }
    const std::optional<EntryContext> context = ContextAround(
        target, everything.reader.Dates(),
        [&](const std::string& date) { return ReadDateThroughCache(everything, all, date); },
        kContextEntries);
    if (!context) throw NoSuchEntry("entry", "entry: no entry " + MatchPositionText(target));
    const Highlight highlight(query);
    response.set_content(
        ContextBody(*context, target, everything, highlight, everything.Errors(setup_.folders)),
        "application/json");
}

}  // namespace logpi::viewer
