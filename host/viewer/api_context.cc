// The context route: an entry with what came before and after it, unfiltered.
#include <httplib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/entry_id.h"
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

// Where the day file of an entry of `day` lies: its list names each file by
// its folder's label and its name (DayFileName).
std::string PathOf(const reader::Entry& entry, const DateEntries& day,
                   const std::vector<reader::FolderSpec>& folders) {
    if (entry.folder < 0 || static_cast<size_t>(entry.folder) >= folders.size() ||
        entry.dayFile < 0 || static_cast<size_t>(entry.dayFile) >= day.dayFiles.size()) {
        return std::string();
    }
    const reader::FolderSpec& folder = folders[static_cast<size_t>(entry.folder)];
    const std::string& named = day.dayFiles[static_cast<size_t>(entry.dayFile)];
    return folder.logDirectory + named.substr(std::min(named.size(), folder.label.size() + 1));
}

// An entry shown, by its identity; by its place when it has none.
std::string IdentityOf(reader::EntryNamer& namer, const ContextPlace& place,
                       const std::vector<reader::FolderSpec>& folders) {
    const reader::Entry& entry = place.day->entries[place.index];
    const std::string path = PathOf(entry, *place.day, folders);
    const std::optional<reader::EntryId> id =
        path.empty() ? std::nullopt : namer.IdAt(entry, path);
    return id ? reader::EntryIdText(*id) : MatchPositionText({place.date, place.index});
}

// The context answer: each entry shown with its identity, and the marks of
// the query's text search.
std::string ContextBody(const EntryContext& context, RequestReading& everything,
                        const Highlight& highlight, const Json& errors) {
    std::map<const DateEntries*, std::unique_ptr<reader::EntryJson>> writers;
    reader::EntryNamer namer(everything.reader.env(), reader::LabelsOf(everything.reader.folders()),
                             nullptr);
    const std::vector<reader::FolderSpec>& folders = everything.reader.folders();
    std::string body = "{\"entry\":\"" + IdentityOf(namer, context.places[context.target], folders) +
                       "\",\"index\":";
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
        json += ",\"at\":\"" + IdentityOf(namer, place, folders) + "\"}";
        if (i > 0) body += ',';
        body += json;
    }
    return body + "],\"errors\":" + JsonText(errors) + '}';
}

// Where the entry of `id` is among all entries of its date: its folder's
// label, its day file's name and its offset, whatever other folders are
// read here. Throws NoSuchEntry when no entry is there, or when the file of
// that name is no longer the one the identity was taken of.
MatchPosition PlaceOf(const reader::EntryId& id, const DateEntries* day,
                      const std::vector<reader::FolderSpec>& folders, Env& env) {
    const std::string date = reader::DateOfDayFile(id.dayFile);
    const std::string named = "entry: no entry " + reader::EntryIdText(id);
    const auto folder = std::find_if(folders.begin(), folders.end(),
                                     [&](const reader::FolderSpec& f) { return f.label == id.folder; });
    if (folder == folders.end()) {
        throw NoSuchEntry("entry", named + ": no folder " + id.folder + " is read here");
    }
    const std::string wanted = folder->logDirectory + id.dayFile;
    for (size_t i = 0; day != nullptr && i < day->entries.size(); ++i) {
        const reader::Entry& entry = day->entries[i];
        if (entry.offset != id.offset || entry.folder != folder - folders.begin()) continue;
        const std::string path = PathOf(entry, *day, folders);
        if (path != wanted) continue;
        if (reader::FileMarkOf(env, path) != id.fileMark) {
            throw NoSuchEntry("entry", named + ": " + id.folder + "'s " + id.dayFile +
                                           " is another file now than the one it names");
        }
        return MatchPosition{date, i};
    }
    throw NoSuchEntry("entry", named);
}

}  // namespace

void ViewerApi::SendContext(const ViewQuery& query, httplib::Response& response) {
    if (!query.entry && !query.entryId && !query.cursor) {
        throw ParameterError("entry",
                             "entry: give entry=IDENTITY (or YYYYMMDD:N), or cursor with the filters");
    }
    // The filtered date first, in a reading of its own that ends before the
    // next begins: only the newest reader of a thread receives its documents.
    std::shared_ptr<const DateEntries> chosen;
    std::vector<std::string> chosenLabels;
    if (!query.entry && !query.entryId) {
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
    if (query.entryId) {
        const auto day =
            ReadDateThroughCache(everything, all, reader::DateOfDayFile(query.entryId->dayFile));
        target = PlaceOf(*query.entryId, day.get(), everything.reader.folders(),
                         everything.reader.env());
    } else if (query.entry) {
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
        ContextBody(*context, everything, highlight, everything.Errors(setup_.folders)),
        "application/json");
}

}  // namespace logpi::viewer
