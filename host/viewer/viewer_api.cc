#include "host/viewer/viewer_api.h"

#include <dirent.h>
#include <httplib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "host/reader/command_error.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/entry_context.h"
#include "host/viewer/entry_walk.h"
#include "host/viewer/live_feed.h"
#include "host/viewer/request_reading.h"
#include "host/viewer/request_control.h"
#include "host/viewer/text_matcher.h"
#include "host/viewer/utf16_ranges.h"
#include "host/viewer/view_query.h"
#include "host/viewer/web_files.h"
#include "host/reader/output.h"
#include "host/reader/reading.h"
#include "host/reader/stats.h"
#include "host/reader/work_pool.h"

namespace logpi::viewer {
namespace {

const std::vector<std::string> kFilterParameters = {"since", "until", "level",   "module",
                                                    "grep",  "icase", "exclude", "folder"};

// The parameters of the filters and `more`.
std::vector<std::string> FilterParametersAnd(std::initializer_list<const char*> more) {
    std::vector<std::string> names = kFilterParameters;
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// The local midnight that starts a date "YYYYMMDD".
int64_t StartOfDate(const std::string& date, int daysLater = 0) {
    std::tm broken{};
    broken.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    broken.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    broken.tm_mday = std::stoi(date.substr(6, 2)) + daysLater;
    broken.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&broken));
}

reader::Bucket BucketFor(BucketChoice choice, int64_t span) {
    switch (choice) {
        case BucketChoice::kMinute:
            return reader::Bucket::kMinute;
        case BucketChoice::kHour:
            return reader::Bucket::kHour;
        case BucketChoice::kDay:
            return reader::Bucket::kDay;
        case BucketChoice::kAuto:
            break;
    }
    if (span <= 6 * 3600) return reader::Bucket::kMinute;
    if (span <= 7 * 86400) return reader::Bucket::kHour;
    return reader::Bucket::kDay;
}

Json CountsJson(Json object, const reader::LevelCounts& counts) {
    object["entries"] = reader::Sum(counts);
    for (size_t i = 0; i < reader::kLevelClasses; ++i) object[reader::LevelClassName(i)] = counts[i];
    return object;
}

// The zone the device's local times are in, as the page's clock can name it:
// an IANA name, or null when the process has only a rule like "CET-1CEST".
Json ZoneName() {
    std::string name;
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        name = tz[0] == ':' ? tz + 1 : tz;
        const size_t zoneinfo = name.find("zoneinfo/");
        if (zoneinfo != std::string::npos) name = name.substr(zoneinfo + 9);
    } else {
        char target[512];
        const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
        if (length > 0) {
            name.assign(target, static_cast<size_t>(length));
            const size_t zoneinfo = name.find("zoneinfo/");
            name = zoneinfo == std::string::npos ? std::string() : name.substr(zoneinfo + 9);
        }
    }
    const bool named = !name.empty() && name.find("..") == std::string::npos &&
                       std::all_of(name.begin(), name.end(),
                                   [](char c) {
                                       return std::isalnum(static_cast<unsigned char>(c)) ||
                                              c == '/' || c == '_' || c == '-' || c == '+';
                                   }) &&
                       (name.find('/') != std::string::npos || name == "UTC");
    return named ? Json(name) : Json();
}

}  // namespace

ViewerApi::ViewerApi(ViewerSetup setup)
    : setup_(std::move(setup)), cache_(setup_.cacheBytes), counts_(setup_.cacheBytes / 8) {
    if (!setup_.now) setup_.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

ViewerApi::~ViewerApi() = default;

namespace {

// What changes when any file of the dates changes.
std::string SignatureOf(const reader::LogReader& reader, const std::vector<std::string>& dates) {
    std::string signature;
    for (const std::string& date : dates) signature += reader.DateSignature(date) + '\n';
    return signature;
}

constexpr size_t kDefaultPageEntries = 500;

}  // namespace

void ViewerApi::SendNewest(const ViewQuery& query, httplib::Response& response) {
    // From the newest date back, so that a page shows its last rows before
    // the whole range is counted.
    RequestReading reading(setup_, query, false);
    const std::vector<std::string> dates = reading.reader.Dates();
    std::deque<std::pair<std::shared_ptr<const DateEntries>, size_t>> shown;
    for (size_t d = dates.size(); d-- > 0 && shown.size() < *query.newest;) {
        const auto day = DateThrough(reading, query, dates[d]);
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
        std::string& json = writer->Of(day->entries[index]);
        reading.highlight.AddMarks(day->entries[index], &json);
        if (i > 0) body += ',';
        body += json;
    }
    body += "],\"next\":null,\"errors\":" + JsonText(FolderErrors(setup_.folders)) + '}';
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
    std::optional<Cursor> next;
    std::shared_ptr<const DateEntries> day;
    size_t from = 0;
    std::string date;
    while (!next && walk.NextDate(&day, &from, &date, limit - count + 1)) {
        for (size_t i = from; i < day->entries.size(); ++i) {
            if (count == limit) {
                next = Cursor{date, day->first + i};
                break;
            }
            if (count++ > 0) body += ',';
            std::string& entry = json.Of(day->entries[i]);
            reading.highlight.AddMarks(day->entries[i], &entry);
            body += entry;
        }
        if (!next && count == limit) {
            if (auto upcoming = walk.UpcomingDate()) next = Cursor{*upcoming, 0};
            break;
        }
    }
    body += "],\"next\":";
    body += next ? "\"" + CursorText(*next) + "\"" : std::string("null");
    body += ",\"errors\":" + JsonText(FolderErrors(setup_.folders)) + '}';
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
                text += download->raw ? entry.line : download->json.Of(entry);
                text += '\n';
                if (text.size() >= 64 * 1024) {
                    if (!sink.write(text.data(), text.size())) return false;
                    text.clear();
                }
            }
            return text.empty() || sink.write(text.data(), text.size());
        }));
}

namespace {

// What counting needs of an entry, in a sixth of its room.
struct CountedDate {
    struct Module {
        std::optional<uint32_t> id;
        std::string name;
    };
    struct Line {
        int64_t time;
        int32_t level;
        uint32_t module;  // into `modules`
    };
    std::vector<Module> modules;
    std::vector<Line> lines;

    uint32_t ModuleOf(const reader::Entry& entry) {
        if (!modules.empty() && SameModule(modules[last], entry)) return last;
        for (size_t i = 0; i < modules.size(); ++i) {
            if (SameModule(modules[i], entry)) return last = static_cast<uint32_t>(i);
        }
        modules.push_back({entry.moduleId, entry.module});
        return last = static_cast<uint32_t>(modules.size() - 1);
    }

  private:
    static bool SameModule(const Module& module, const reader::Entry& entry) {
        return module.id == entry.moduleId && module.name == entry.module;
    }
    uint32_t last = 0;
};

// Counting needs no entry kept, nor time order: each date is read on the
// pool, its lines noted and then made into entries again in the order of its
// files, each file read straight through once (in time order the files of a
// thousand folders take turns, and each turn reopens one). The entries are
// counted here, as they arrive; `endOfDate` follows each of `dates` (the
// reader's, after Dates), in order.
void CountRange(RequestReading& reading, const std::vector<std::string>& dates,
                const std::function<void(const reader::Entry&)>& count,
                const std::function<void()>& endOfDate) {
    reader::LogReader& reader = reading.reader;
    const auto read = [&reader, &reading](const std::string& date) {
        CountedDate counted;
        reader::DateIndex index;
        reader::ReadLimits limits;
        limits.filter = &reading.filter;
        limits.index = &index;
        reader::EntryList unused;
        reader.ReadDate(date, &unused, false, limits);
        counted.lines.reserve(index.lines.size());
        reader::Entry scratch;
        reader.ReadIndexed(index, scratch, [&](const reader::Entry& entry) {
            if (reading.exclusion.Excludes(entry)) return;
            counted.lines.push_back({entry.time, entry.level, counted.ModuleOf(entry)});
        });
        return counted;
    };
    reader::Entry scratch;
    const auto hand = [&](const CountedDate& counted) {
        for (const CountedDate::Line& line : counted.lines) {
            const CountedDate::Module& module = counted.modules[line.module];
            scratch.time = line.time;
            scratch.level = line.level;
            scratch.moduleId = module.id;
            scratch.module = module.name;
            count(scratch);
        }
        endOfDate();
    };
    const size_t jobs = std::min<size_t>(reader::AvailableProcessors(), 8);
    reader::WorkPool pool(jobs);
    std::deque<std::future<CountedDate>> ahead;
    size_t next = 0;
    const auto start = [&] {
        ahead.push_back(pool.Run(next, [&read, &date = dates[next]] { return read(date); }));
        ++next;
    };
    try {
        while (next < dates.size() && ahead.size() < jobs) start();
        while (!ahead.empty()) {
            const CountedDate counted = ahead.front().get();
            ahead.pop_front();
            if (next < dates.size()) start();
            hand(counted);
        }
    } catch (...) {
        // The threads still reading stop at their next line.
        reader.Stop();
        throw;
    }
}

}  // namespace

void ViewerApi::SendHistogram(const ViewQuery& query, httplib::Response& response) {
    RequestReading reading(setup_, query, false);
    const std::vector<std::string> dates = reading.reader.Dates();
    const int64_t now = setup_.now();
    int64_t from = query.since, to = query.openEnd ? now : query.until;
    if (!dates.empty()) from = std::max(from, StartOfDate(dates.front()));
    const reader::Bucket bucket = BucketFor(query.bucket, to - from);

    const std::string key = FilterKey(RangeOf(query));
    const bool unfiltered = key == FilterKey(query);
    // A date the range holds whole is counted once per version of its files:
    // its counts are kept under the filters, the bucket and that version.
    std::string signature;
    std::vector<std::string> keys(dates.size()), uncounted;
    std::vector<std::shared_ptr<const DateCounts>> ofDate(dates.size());
    const std::string question = FilterKey(query) + '|' + reader::BucketName(bucket) + '|';
    for (size_t d = 0; d < dates.size(); ++d) {
        const std::string version = reading.reader.DateSignature(dates[d]);
        signature += version + '\n';
        if (StartOfDate(dates[d]) >= query.since && StartOfDate(dates[d], 1) - 1 <= to) {
            keys[d] = question + dates[d] + '|' + version;
            ofDate[d] = counts_.Find(keys[d]);
        }
        if (ofDate[d] == nullptr) uncounted.push_back(dates[d]);
    }
    auto date = std::make_shared<DateCounts>(DateCounts{reader::Stats(bucket, false), 0});
    size_t next = 0;  // of `dates`: the one being counted
    CountRange(
        reading, uncounted,
        [&](const reader::Entry& entry) {
            date->stats.Add(entry);
            ++date->entries;
        },
        [&] {
            while (ofDate[next] != nullptr) ++next;
            if (!keys[next].empty() && !CurrentRequestCancelled()) counts_.Keep(keys[next], date);
            ofDate[next++] = std::move(date);
            date = std::make_shared<DateCounts>(DateCounts{reader::Stats(bucket, false), 0});
        });
    reader::Stats stats(bucket, false);
    Json days = Json::array();
    for (size_t d = 0; d < dates.size(); ++d) {
        // Not counted when the reading stopped early.
        if (ofDate[d] == nullptr) continue;
        stats.Merge(ofDate[d]->stats);
        days.push_back(Json{{"date", dates[d]}, {"entries", ofDate[d]->entries}});
    }
    Json histogram;
    histogram["bucket"] = reader::BucketName(bucket);
    histogram["since"] = from;
    histogram["until"] = to;
    histogram["total"] = stats.total();
    Json buckets = Json::array();
    for (const auto& [start, counts] : stats.buckets()) {
        buckets.push_back(CountsJson(Json{{"epoch", start}, {"start", reader::IsoTime(start)}}, counts));
    }
    histogram["buckets"] = buckets;
    histogram["days"] = days;
    const std::vector<reader::Stats::ModuleCounts> byModule = stats.Modules();
    if (unfiltered && !CurrentRequestCancelled()) {
        const std::lock_guard<std::mutex> lock(countedMutex_);
        counted_ = CountedModules{key, signature, byModule};
    }
    Json modules = Json::array();
    for (const reader::Stats::ModuleCounts& module : byModule) {
        Json object{{"module", module.name}};
        if (module.id) object["module_id"] = *module.id;
        modules.push_back(CountsJson(object, module.counts));
    }
    histogram["modules"] = modules;
    histogram["errors"] = FolderErrors(setup_.folders);
    SendJson(response, 200, histogram);
}

void ViewerApi::SendModules(const ViewQuery& query, httplib::Response& response) {
    RequestReading reading(setup_, query, false);
    const std::string key = FilterKey(RangeOf(query));
    const std::string signature = SignatureOf(reading.reader, reading.reader.Dates());
    std::vector<reader::Stats::ModuleCounts> counted;
    bool known = false;
    {
        const std::lock_guard<std::mutex> lock(countedMutex_);
        if (counted_.key == key && counted_.signature == signature) {
            counted = counted_.modules;
            known = true;
        }
    }
    if (!known) {
        reader::Stats stats(reader::Bucket::kDay, false);
        CountRange(
            reading, reading.reader.Dates(), [&](const reader::Entry& entry) { stats.Add(entry); }, [] {});
        counted = stats.Modules();
    }
    Json modules = Json::array();
    std::vector<std::string> listed;
    for (const reader::Stats::ModuleCounts& module : counted) {
        Json object{{"module", module.name}};
        if (module.id) object["module_id"] = *module.id;
        object["entries"] = reader::Sum(module.counts);
        modules.push_back(object);
        listed.push_back(module.name);
    }
    for (const reader::ModuleName& named : setup_.modules) {
        if (std::find(listed.begin(), listed.end(), named.name) != listed.end()) continue;
        modules.push_back(Json{{"module", named.name}, {"module_id", named.id}, {"entries", 0}});
        listed.push_back(named.name);
    }
    SendJson(response, 200, Json{{"modules", modules}, {"errors", FolderErrors(setup_.folders)}});
}

void ViewerApi::SendInfo(const ViewQuery&, httplib::Response& response) {
    Json info;
    info["version"] = LOGCORE_VERSION;
    info["now"] = setup_.now();
    info["folders"] = reader::LabelsOf(setup_.folders);
    Json levels = Json::array();
    for (const reader::LevelDefinition& level : reader::NamedLevels()) {
        levels.push_back(Json{{"name", level.name}, {"value", level.value}});
    }
    info["levels"] = levels;
    Json classes = Json::array();
    for (size_t i = 0; i < reader::kLevelClasses; ++i) {
        classes.push_back(Json{{"name", reader::LevelClassName(i)}, {"min", reader::LevelClassMinimum(i)}});
    }
    info["level_classes"] = classes;
    info["zone"] = ZoneName();
    info["errors"] = FolderErrors(setup_.folders);
    SendJson(response, 200, info);
}

namespace {

constexpr size_t kContextEntries = 50;

// The context answer: each entry shown with its place among all entries of
// its date, and the marks of the query's text search.
std::string ContextBody(const EntryContext& context, const Cursor& target,
                        const RequestReading& everything, const Highlight& highlight,
                        const Json& errors) {
    std::map<const DateEntries*, std::unique_ptr<reader::EntryJson>> writers;
    std::string body = "{\"entry\":\"" + CursorText(target) + "\",\"index\":";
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
        std::string& json = writer->Of(entry);
        highlight.AddMarks(entry, &json);
        json.pop_back();
        json += ",\"at\":\"" + CursorText({place.date, place.index}) + "\"}";
        if (i > 0) body += ',';
        body += json;
    }
    return body + "],\"errors\":" + JsonText(errors) + '}';
}

}  // namespace

std::shared_ptr<const DateEntries> ViewerApi::DateThrough(RequestReading& reading, const ViewQuery& query,
                                                          const std::string& date) {
    EntryWalk walk(reading.reader, reading.filter, reading.exclusion, Cursor{date, 0}, &cache_,
                   FilterKey(query));
    std::shared_ptr<const DateEntries> day;
    size_t from = 0;
    std::string found;
    if (!walk.NextDate(&day, &from, &found) || found != date) return nullptr;
    return day;
}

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
        chosen = DateThrough(filtered, query, query.cursor->date);
        if (!chosen || query.cursor->index >= chosen->entries.size()) {
            throw NoSuchEntry("cursor", "cursor: no entry " + CursorText(*query.cursor));
        }
        chosenLabels = reader::LabelsOf(filtered.reader.folders());
    }
    // Around the entry, whatever the filters: every folder, level and text.
    const ViewQuery all;
    RequestReading everything(setup_, all, false);
    Cursor target;
    if (query.entry) {
        target = *query.entry;
    } else {
        const auto day = DateThrough(everything, all, query.cursor->date);
        const std::optional<size_t> place =
            day ? PlaceAmongAll(day->entries, reader::LabelsOf(everything.reader.folders()),
                                chosen->entries, chosenLabels, query.cursor->index)
                : std::nullopt;
        if (!place) throw NoSuchEntry("cursor", "cursor: no entry " + CursorText(*query.cursor));
        target = Cursor{query.cursor->date, *place};
    }
    const std::optional<EntryContext> context = ContextAround(
        target, everything.reader.Dates(),
        [&](const std::string& date) { return DateThrough(everything, all, date); },
        kContextEntries);
    if (!context) throw NoSuchEntry("entry", "entry: no entry " + CursorText(target));
    const Highlight highlight(query);
    response.set_content(
        ContextBody(*context, target, everything, highlight, FolderErrors(setup_.folders)),
        "application/json");
}

void ViewerApi::SendEntries(const ViewQuery& query, httplib::Response& response) {
    if (query.format == EntryFormat::kJson && query.newest) {
        SendNewest(query, response);
    } else if (query.format == EntryFormat::kJson) {
        SendPage(query, response);
    } else {
        SendDownload(query, response);
    }
}

void ViewerApi::SendFollow(const ViewQuery& query, httplib::Response& response) {
    // Nothing to follow is said as such, not as a fault of the server.
    for (const reader::FolderSpec& folder : setup_.folders) {
        DIR* directory = opendir(folder.logDirectory.c_str());
        if (directory != nullptr) {
            closedir(directory);
            continue;
        }
        const int error = errno;
        SendError(
            response, error == ENOENT || error == ENOTDIR ? 404 : 403,
            "the log folder " + folder.label + " cannot be followed: " + std::strerror(error));
        return;
    }
    if (++liveStreams_ > kMaximumLiveStreams) {
        --liveStreams_;
        SendError(response, 503, "too many live streams");
        return;
    }
    std::shared_ptr<LiveFeed> feed;
    try {
        feed = std::make_shared<LiveFeed>(setup_, query, liveStreams_);
    } catch (...) {
        // The feed gives its place back only once it stands.
        --liveStreams_;
        throw;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider("text/event-stream",
                                          StreamedBody([this, feed](httplib::DataSink& sink) {
                                              if (stopping_) {
                                                  sink.done();
                                                  return true;
                                              }
                                              return feed->WaitAndSend(sink);
                                          }));
}

void ViewerApi::Register(httplib::Server& server) {
    struct Route {
        const char* path;
        std::vector<std::string> parameters;
        void (ViewerApi::*send)(const ViewQuery&, httplib::Response&);
    };
    const Route routes[] = {
        {"/api/info", {}, &ViewerApi::SendInfo},
        {"/api/entries", FilterParametersAnd({"cursor", "limit", "format", "newest"}),
         &ViewerApi::SendEntries},
        {"/api/histogram", FilterParametersAnd({"bucket"}), &ViewerApi::SendHistogram},
        {"/api/modules", {"since", "until", "folder"}, &ViewerApi::SendModules},
        {"/api/context", FilterParametersAnd({"cursor", "entry"}), &ViewerApi::SendContext},
        {"/api/follow",
         {"since", "level", "module", "grep", "icase", "exclude", "folder"},
         &ViewerApi::SendFollow},
    };
    for (const Route& route : routes) {
        server.Get(
            route.path,
            GuardedHandler([this, route](const httplib::Request& request, httplib::Response& response) {
                (this->*route.send)(ParseViewQuery(request.params, route.parameters, setup_.now()),
                                    response);
            }));
    }

    server.Get(R"(/[^/]*)", [](const httplib::Request& request, httplib::Response& response) {
        const WebFile* file = FindWebFile(request.path);
        if (file == nullptr) {
            SendError(response, 404, "no such page: " + request.path);
            return;
        }
        response.set_header("Cache-Control", "no-cache");
        response.set_content(file->content.data(), file->content.size(),
                             std::string(file->contentType));
    });
}

}  // namespace logpi::viewer
