/*
 * Serves the log viewer's JSON API, downloads, live streams and web files over HTTP. Register
 * binds each route to a Send method, which receives a parsed ViewQuery and opens a Reading of the
 * folders for it. Pages, downloads and the histogram go through an EntryWalk, one date at a time;
 * pages and the histogram share the date cache. Faults before a body starts become JSON errors
 * through Guarded, while bodies sent in steps run later, under Streamed, and keep what they need
 * alive through shared pointers.
 */
#include "host/logcore/viewer/viewer_api.h"

#include <httplib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "host/logcore/output.h"
#include "host/reader/reading.h"
#include "host/logcore/session.h"
#include "host/logcore/stats.h"
#include "host/logcore/viewer/view_query.h"
#include "host/logcore/viewer/web_files.h"

namespace logpi::logcore {
namespace {

using Json = nlohmann::ordered_json;

const std::vector<std::string> kFilterParameters = {"since",  "until", "level",
                                                    "module", "grep",  "icase"};

std::vector<std::string> With(std::vector<std::string> names,
                              std::initializer_list<const char*> more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

// Log text may hold bytes that are not UTF-8; they are replaced, where the library's default would
// throw. The output is a single line, which the event stream's "data:" field relies on.
std::string Dump(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void SendJson(httplib::Response& response, int status, const Json& json) {
    response.status = status;
    response.set_content(Dump(json), "application/json");
}

void SendError(httplib::Response& response, int status, const std::string& message,
               const std::string& parameter = {}) {
    Json error;
    error["error"] = message;
    // The field is always present, null when no parameter is to blame.
    error["parameter"] = parameter.empty() ? Json() : Json(parameter);
    SendJson(response, status, error);
}

// Runs a handler, turning a bad parameter into a 400 that names it and any
// other fault into a 500, so that no request takes the server down.
template <typename Handler>
httplib::Server::Handler Guarded(Handler handler) {
    // This covers the handler only until it returns; a chunked body is produced after that,
    // outside these catches.
    return [handler](const httplib::Request& request, httplib::Response& response) {
        try {
            handler(request, response);
        } catch (const ParameterError& error) {
            SendError(response, 400, error.what(), error.parameter);
        } catch (const std::exception& error) {
            SendError(response, 500, error.what());
        }
    };
}

// A response body made as it is sent. The status has gone out by then, so a
// fault can only end the connection, which tells the client the body is cut.
template <typename Step>
auto Streamed(Step step) {
    // The offset is ignored, as each step keeps its own position. Returning true asks for another
    // call unless the sink was marked done.
    return [step](size_t, httplib::DataSink& sink) {
        try {
            return step(sink);
        } catch (const std::exception&) {
            return false;
        }
    };
}

// The local midnight that starts a date "YYYYMMDD".
int64_t StartOfDate(const std::string& date) {
    std::tm broken{};
    broken.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    broken.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    broken.tm_mday = std::stoi(date.substr(6, 2));
    // The zone's rules decide on daylight saving; a fixed 0 would put summer dates an hour off.
    broken.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&broken));
}

Bucket BucketFor(BucketChoice choice, int64_t span) {
    switch (choice) {
        case BucketChoice::kMinute:
            return Bucket::kMinute;
        case BucketChoice::kHour:
            return Bucket::kHour;
        case BucketChoice::kDay:
            return Bucket::kDay;
        case BucketChoice::kAuto:
            break;
    }
    // The automatic choice keeps the number of buckets moderate: six hours make about 360 minutes
    // and seven days about 168 hours. A span of 28800 seconds, eight hours, is therefore shown by
    // the hour.
    if (span <= 6 * 3600) return Bucket::kMinute;
    if (span <= 7 * 86400) return Bucket::kHour;
    return Bucket::kDay;
}

// Adds to the fields already in `object`; the ordered JSON type keeps those first. Each level
// class appears, also with a count of 0.
Json CountsJson(Json object, const LevelCounts& counts) {
    object["entries"] = Sum(counts);
    for (size_t i = 0; i < kLevelClasses; ++i) object[LevelClassName(i)] = counts[i];
    return object;
}

// Turns an option's name at the start of a message into the parameter's: "--grep: ..." becomes
// "grep: ...".
std::string WithoutDashes(const std::string& message) {
    return message.rfind("--", 0) == 0 ? message.substr(2) : message;
}

EntryFilter FilterOf(const ViewQuery& query) {
    try {
        return EntryFilter(query.moduleNames, query.moduleIds, query.grep, query.ignoreCase);
    } catch (const CommandError& error) {
        // Rethrown as a ParameterError so that Guarded answers 400 and names the field, not 500.
        throw ParameterError("grep", WithoutDashes(error.what()));
    }
}

}  // namespace

// One request's reading of the folders, as logcore search reads them.
struct ViewerApi::Reading {
    Reading(const ViewerSetup& setup, const ViewQuery& query, bool keepLines)
        : filter(FilterOf(query)),
          reader(setup.folders, setup.modules, SearchFilter{query.since, query.until, query.level},
                 keepLines, problems) {
        reader.ConfineToFolders();
    }

    // The result points at this reader's list of day files, so it must not outlive the Reading.
    // Handlers that show an EntryWalk's entries redirect the pointer, as those entries are
    // numbered differently.
    Presentation HowShown() const {
        Presentation how;
        how.levels = NamedLevels();
        how.folderLabels = LabelsOf(reader.folders());
        how.dayFiles = &reader.dayFiles();
        return how;
    }

    // Members are built in this order: the reader is given `problems`, so that must stand before
    // it, and a bad pattern throws before any reader is made.
    Problems problems;
    EntryFilter filter;
    LogReader reader;
};

ViewerApi::ViewerApi(ViewerSetup setup) : setup_(std::move(setup)) {
    // The handlers call the clock without checking it, so an empty one is replaced by the system's
    // time here.
    if (!setup_.now) setup_.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

ViewerApi::~ViewerApi() = default;

namespace {

// From the entry at `cursor` (or the first) on, date by date; through the
// cache when one is given.
class EntryWalk {
  public:
    // The reader and the filter are held by reference and must outlive the walk. A cache needs a
    // filterKey that tells the filters apart, or one query would be shown another's entries.
    EntryWalk(LogReader& reader, const EntryFilter& filter, const std::optional<Cursor>& cursor,
              DateCache* cache = nullptr, std::string filterKey = {})
        : reader_(reader),
          filter_(filter),
          dates_(reader.Dates()),
          cursor_(cursor),
          cache_(cache),
          filterKey_(std::move(filterKey)) {
        // The binary search needs the dates in ascending order. If the cursor's date no longer
        // exists, the walk starts at the next one, from its first entry.
        if (cursor) {
            at_ = static_cast<size_t>(std::lower_bound(dates_.begin(), dates_.end(), cursor->date) -
                                      dates_.begin());
        }
    }

    // The next date's entries, and where the walk starts in them; false after the last.
    bool NextDate(std::shared_ptr<const DateEntries>* day, size_t* from, std::string* date) {
        if (at_ >= dates_.size()) return false;
        *date = dates_[at_++];
        // The signature of the date's files is part of the key, so once it changes the old entries
        // are no longer found and the date is read again.
        const std::string key =
            cache_ ? filterKey_ + '|' + *date + '|' + reader_.DateSignature(*date) : std::string();
        *day = cache_ ? cache_->Find(key) : nullptr;
        if (!*day) {
            auto read = std::make_shared<DateEntries>();
            ReadDateInOrder(reader_, filter_, *date, false, false, &read->entries);
            // The renumbering must come before Keep, since from then on other requests may share
            // these entries.
            KeepDayFiles(read.get());
            if (cache_) cache_->Keep(key, read);
            *day = std::move(read);
        }
        // Copied into a member whose address stays the same: a Presentation that points at it sees
        // the list of the current date after each step.
        dayFiles_ = (*day)->dayFiles;
        // A cursor beyond the end is cut to the count, which makes that date yield nothing rather
        // than index past its entries.
        const size_t count = (*day)->entries.size();
        *from = cursor_ && *date == cursor_->date ? std::min(cursor_->index, count) : 0;
        return true;
    }

    // The first date not yet walked, if any.
    std::optional<std::string> UpcomingDate() const {
        // The date has not been read yet, so it may turn out to hold no matching entry.
        if (at_ >= dates_.size()) return std::nullopt;
        return dates_[at_];
    }

    // Includes the dates before the cursor, which the walk skips.
    const std::vector<std::string>& dates() const { return dates_; }
    // The day files of the date last walked, which its entries index.
    const std::vector<std::string>& dayFiles() const { return dayFiles_; }

  private:
    // Points the entries at a list of their own, which outlives the reader.
    void KeepDayFiles(DateEntries* day) const {
        // Maps the reader's file numbers to new ones given by first appearance, -1 meaning none
        // yet. Entries numbered 7, 3, 7 become 0, 1, 0, and the day's list holds the paths of 7
        // and then 3.
        std::vector<int> renumbered(reader_.dayFiles().size(), -1);
        for (Entry& entry : day->entries) {
            // A negative number points at no file and stays as it is.
            if (entry.dayFile < 0) continue;
            // A reference, so that a number assigned below is remembered for later entries of the
            // same file.
            int& number = renumbered[static_cast<size_t>(entry.dayFile)];
            if (number < 0) {
                number = static_cast<int>(day->dayFiles.size());
                day->dayFiles.push_back(reader_.dayFiles()[static_cast<size_t>(entry.dayFile)]);
            }
            entry.dayFile = number;
        }
    }

    LogReader& reader_;
    const EntryFilter& filter_;
    std::vector<std::string> dates_;
    std::optional<Cursor> cursor_;
    // Null when each date is to be read afresh.
    DateCache* cache_;
    std::string filterKey_;
    // The index of the next date to walk, already one past the date last returned.
    size_t at_ = 0;
    std::vector<std::string> dayFiles_;
};

// What the filters of a query let through, as a key of the cache.
std::string FilterKey(const ViewQuery& query) {
    // JSON quotes the strings, so a separator inside a pattern cannot shift text from one field
    // into the next. The cursor and limit are left out, since a cached date serves whichever page
    // asks for it.
    return Dump(Json::array({query.since, query.until, query.level, query.moduleNames,
                             query.moduleIds, query.grep, query.ignoreCase}));
}

constexpr size_t kDefaultPageEntries = 500;

}  // namespace

// A live stream: the newest files of each folder, followed from their end.
class ViewerApi::LiveFeed {
  public:
    LiveFeed(const ViewerSetup& setup, const ViewQuery& query, std::atomic<size_t>& streams)
        : streams_(streams), reading_(setup, query, false), json_(reading_.HowShown()) {
        // What the stream starts after: the matching entries of the newest
        // date so far, which a page compares with its own count to fetch any
        // it has not seen.
        const std::vector<std::string> dates = reading_.reader.Dates();
        // The dates ascend, so the last is the newest. With no dates it stays empty and the start
        // event carries null.
        if (!dates.empty()) startDate_ = dates.back();
        reading_.reader.PrepareFollowing([this](EntryList& entries) {
            for (const Entry& entry : entries) {
                if (DateOf(entry) == startDate_ && reading_.filter.Matches(entry)) ++startCount_;
            }
        });
        follower_ = std::make_unique<Follower>(reading_.reader);
    }
    // Gives back the place SendFollow took; it runs only for a feed that was fully constructed.
    ~LiveFeed() { --streams_; }
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // One turn: waits a little for the files to change, then sends what
    // reached them, or a sign of life now and then. False when the client is gone.
    bool Turn(httplib::DataSink& sink) {
        // Taken before the wait. When SendNew sends something, lastSent_ is later than this, the
        // difference below is negative, and no sign of life follows directly.
        const auto now = std::chrono::steady_clock::now();
        // The start event must come before any entries, as it tells the page what count they add
        // to.
        if (!started_) {
            started_ = true;
            lastSent_ = now;
            Json start{{"date", startDate_.empty() ? Json() : Json(startDate_)},
                       {"entries", startCount_}};
            // Then what reached the files between the preparation and the watches.
            return Send(sink, ": live\n\nevent: start\ndata: " + Dump(start) + "\n\n") &&
                   SendNew(sink);
        }
        pollfd changes{follower_->descriptor(), POLLIN, 0};
        // A timeout or an interrupted wait is not a fault; the turn just goes on to the sign of
        // life.
        if (poll(&changes, 1, kTurnMilliseconds) > 0 && !SendNew(sink)) return false;
        if (now - lastSent_ >= std::chrono::seconds(kAliveSeconds) && !Send(sink, ": alive\n\n")) {
            return false;
        }
        // Notices a client that left while there was nothing to send.
        return sink.is_writable();
    }

  private:
    // Also bounds how long an idle stream takes to notice that the server is stopping, which is
    // checked between turns.
    static constexpr int kTurnMilliseconds = 200;
    static constexpr int kAliveSeconds = 15;

    std::string DateOf(const Entry& entry) const {
        const std::vector<std::string>& files = reading_.reader.dayFiles();
        // An entry without a known file has no date, shown by an empty string.
        if (entry.dayFile < 0 || static_cast<size_t>(entry.dayFile) >= files.size()) return {};
        const std::string& path = files[static_cast<size_t>(entry.dayFile)];
        // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is taken
        // as the name.
        return DateOfDayFile(path.substr(path.rfind('/') + 1));
    }

    bool SendNew(httplib::DataSink& sink) {
        follower_->Collect(reading_.filter, &batch_);
        // Nothing matched: the stream goes on, and lastSent_ stays so that the sign of life still
        // comes due.
        if (batch_.empty()) return true;
        std::string event = "event: entries\ndata: [";
        for (size_t i = 0; i < batch_.size(); ++i) {
            if (i > 0) event += ',';
            event += json_.Of(batch_[i]);
        }
        event += "]\n\n";
        return Send(sink, event);
    }

    bool Send(httplib::DataSink& sink, const std::string& text) {
        // Any write puts off the next sign of life, not just entries.
        lastSent_ = std::chrono::steady_clock::now();
        return sink.write(text.data(), text.size());
    }

    std::atomic<size_t>& streams_;
    // Declared before json_ and follower_, which are built from it; destruction runs in reverse,
    // so the follower goes before the reader it uses.
    Reading reading_;
    EntryJson json_;
    std::unique_ptr<Follower> follower_;
    EntryList batch_;
    std::string startDate_;
    size_t startCount_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point lastSent_;
};

void ViewerApi::SendPage(const ViewQuery& query, httplib::Response& response) {
    Reading reading(setup_, query, false);
    EntryWalk walk(reading.reader, reading.filter, query.cursor, &cache_, FilterKey(query));
    Presentation how = reading.HowShown();
    // Cached entries index the walk's own list of files, not this reader's.
    how.dayFiles = &walk.dayFiles();
    EntryJson json(std::move(how));
    const size_t limit = query.limit.value_or(kDefaultPageEntries);
    // Each entry comes as finished JSON text, so the body is joined by hand.
    std::string body = "{\"entries\":[";
    size_t count = 0;
    std::optional<Cursor> next;
    std::shared_ptr<const DateEntries> day;
    size_t from = 0;
    std::string date;
    while (!next && walk.NextDate(&day, &from, &date)) {
        for (size_t i = from; i < day->entries.size(); ++i) {
            // Tested before an entry is added, so `next` names the first one left out. With a
            // limit of 500 and dates of 300 and 400 entries, the page takes 300 and 200, and
            // `next` is index 200 of the second date.
            if (count == limit) {
                next = Cursor{date, i};
                break;
            }
            if (count++ > 0) body += ',';
            body += json.Of(day->entries[i]);
        }
        // The page filled exactly at the end of a date: the next page starts at the following
        // date, which is not read just to find out whether it has matches. After the last date
        // `next` stays null.
        if (!next && count == limit) {
            if (auto upcoming = walk.UpcomingDate()) next = Cursor{*upcoming, 0};
            break;
        }
    }
    body += "],\"next\":";
    body += next ? "\"" + CursorText(*next) + "\"" : std::string("null");
    body += '}';
    response.set_content(body, "application/json");
}

namespace {

// A download: the whole result, a date at a time, so that it never needs
// room for more than one date's entries.
struct Download {
    Download(std::unique_ptr<Presentation> presentation, const ViewQuery& query, bool lines)
        : how(std::move(presentation)), json(*how), raw(lines), left(query.limit) {}

    // Stands before `json`, which is built from it.
    std::unique_ptr<Presentation> how;
    EntryJson json;
    bool raw;
    // How many entries may still be sent; empty means no limit.
    std::optional<size_t> left;
};

}  // namespace

void ViewerApi::SendDownload(const ViewQuery& query, httplib::Response& response) {
    const bool raw = query.format == EntryFormat::kRaw;
    // Shared pointers, because the body is produced after this method returns and the provider
    // must be copyable. Lines are kept only for the raw format, which sends them.
    auto reading = std::make_shared<Reading>(setup_, query, raw);
    // No cache is used: its key does not record whether lines were kept, and pages read without
    // them.
    auto walk = std::make_shared<EntryWalk>(reading->reader, reading->filter, query.cursor);
    auto how = std::make_unique<Presentation>(reading->HowShown());
    how->dayFiles = &walk->dayFiles();
    auto download = std::make_shared<Download>(std::move(how), query, raw);
    // For a since of 1700000000 with an open end, the raw file is named
    // logcore-1700000000-now.log.
    const std::string name = "logcore-" + std::to_string(query.since) + "-" +
                             (query.openEnd ? std::string("now") : std::to_string(query.until)) +
                             (raw ? ".log" : ".jsonl");
    response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
    response.set_chunked_content_provider(
        raw ? "text/plain; charset=utf-8" : "application/jsonl",
        Streamed([reading, walk, download](httplib::DataSink& sink) {
            std::shared_ptr<const DateEntries> day;
            size_t from = 0;
            std::string date, text;
            // Each call sends one date. A spent limit is tested first, so no further date is read
            // for nothing; an empty limit never equals 0.
            if (download->left == size_t{0} || !walk->NextDate(&day, &from, &date)) {
                sink.done();
                return true;
            }
            for (size_t i = from; i < day->entries.size() && download->left != size_t{0}; ++i) {
                if (download->left) --*download->left;
                const Entry& entry = day->entries[i];
                text += download->raw ? entry.line : download->json.Of(entry);
                text += '\n';
                // Written in pieces, so that a long date is not held a second time as text. A
                // failed write ends the download.
                if (text.size() >= 64 * 1024) {
                    if (!sink.write(text.data(), text.size())) return false;
                    text.clear();
                }
            }
            // A date without matches writes nothing and still returns true, so the next call goes
            // on to the next date.
            return text.empty() || sink.write(text.data(), text.size());
        }));
}

void ViewerApi::SendHistogram(const ViewQuery& query, httplib::Response& response) {
    Reading reading(setup_, query, false);
    // No cursor: the whole range is counted. The key is built as for a page, so either request can
    // reuse dates the other has read.
    EntryWalk walk(reading.reader, reading.filter, std::nullopt, &cache_, FilterKey(query));
    const int64_t now = setup_.now();
    int64_t from = query.since, to = query.openEnd ? now : query.until;
    // The range starts no earlier than the oldest date, or a since of 0 would make the span
    // decades long and force day buckets. If the only date began two hours ago, the span is 7200
    // seconds and minutes are chosen.
    if (!walk.dates().empty()) from = std::max(from, StartOfDate(walk.dates().front()));
    const Bucket bucket = BucketFor(query.bucket, to - from);

    Stats stats(bucket, false);
    Json days = Json::array();
    std::shared_ptr<const DateEntries> day;
    size_t first = 0;
    std::string date;
    while (walk.NextDate(&day, &first, &date)) {
        // Dates without matches are listed too, with 0 entries.
        days.push_back(Json{{"date", date}, {"entries", day->entries.size()}});
        for (const Entry& entry : day->entries) stats.Add(entry);
    }
    Json histogram;
    histogram["bucket"] = BucketName(bucket);
    histogram["since"] = from;
    histogram["until"] = to;
    histogram["total"] = stats.total();
    Json buckets = Json::array();
    for (const auto& [start, counts] : stats.buckets()) {
        buckets.push_back(CountsJson(Json{{"epoch", start}, {"start", IsoTime(start)}}, counts));
    }
    histogram["buckets"] = buckets;
    histogram["days"] = days;
    Json modules = Json::array();
    for (const Stats::ModuleCounts& module : stats.Modules()) {
        Json object{{"module", module.name}};
        // Left out, not null, when the module has no id.
        if (module.id) object["module_id"] = *module.id;
        modules.push_back(CountsJson(object, module.counts));
    }
    histogram["modules"] = modules;
    SendJson(response, 200, histogram);
}

void ViewerApi::SendModules(const ViewQuery& query, httplib::Response& response) {
    Reading reading(setup_, query, false);
    // The bucket has no effect on the answer, as only the totals by module are read.
    Stats stats(Bucket::kDay, false);
    // Entries are counted as they are read and not gathered in a list first.
    ReadInOrder(reading.reader, reading.filter, Order{},
                EntrySink{[&](const Entry& entry) { stats.Add(entry); }, [] {}}, false);
    Json modules = Json::array();
    std::vector<std::string> listed;
    for (const Stats::ModuleCounts& module : stats.Modules()) {
        Json object{{"module", module.name}};
        if (module.id) object["module_id"] = *module.id;
        object["entries"] = Sum(module.counts);
        modules.push_back(object);
        listed.push_back(module.name);
    }
    // Configured modules with no entries in the range follow with a count of 0. Names already
    // listed are skipped, so a name configured twice appears once.
    for (const ModuleName& named : setup_.modules) {
        if (std::find(listed.begin(), listed.end(), named.name) != listed.end()) continue;
        modules.push_back(Json{{"module", named.name}, {"module_id", named.id}, {"entries", 0}});
        listed.push_back(named.name);
    }
    SendJson(response, 200, Json{{"modules", modules}});
}

// The query goes unused; the parameter is there because the route table needs one signature for
// all handlers.
void ViewerApi::SendInfo(const ViewQuery&, httplib::Response& response) {
    Json info;
    info["version"] = LOGCORE_VERSION;
    info["now"] = setup_.now();
    info["folders"] = LabelsOf(setup_.folders);
    Json levels = Json::array();
    for (const LevelDefinition& level : NamedLevels()) {
        levels.push_back(Json{{"name", level.name}, {"value", level.value}});
    }
    info["levels"] = levels;
    Json classes = Json::array();
    for (size_t i = 0; i < kLevelClasses; ++i) {
        classes.push_back(Json{{"name", LevelClassName(i)}, {"min", LevelClassMinimum(i)}});
    }
    info["level_classes"] = classes;
    SendJson(response, 200, info);
}

void ViewerApi::SendEntries(const ViewQuery& query, httplib::Response& response) {
    // The default page size applies to this branch only; a download without a limit sends
    // everything from the cursor on.
    if (query.format == EntryFormat::kJson) {
        SendPage(query, response);
    } else {
        SendDownload(query, response);
    }
}

void ViewerApi::SendFollow(const ViewQuery& query, httplib::Response& response) {
    // Counted first and compared after, in one atomic step, so that two requests arriving together
    // cannot both take the last place.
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
                                          Streamed([this, feed](httplib::DataSink& sink) {
                                              // Checked before each turn, so a stopping server
                                              // ends the stream in an orderly way.
                                              if (stopping_) {
                                                  sink.done();
                                                  return true;
                                              }
                                              return feed->Turn(sink);
                                          }));
}

void ViewerApi::Register(httplib::Server& server) {
    struct Route {
        const char* path;
        // The parameters this route accepts, handed to ParseViewQuery with each request.
        std::vector<std::string> parameters;
        void (ViewerApi::*send)(const ViewQuery&, httplib::Response&);
    };
    // The follow route takes no "until", as a live stream has no end.
    const Route routes[] = {
        {"/api/info", {}, &ViewerApi::SendInfo},
        {"/api/entries", With(kFilterParameters, {"cursor", "limit", "format"}),
         &ViewerApi::SendEntries},
        {"/api/histogram", With(kFilterParameters, {"bucket"}), &ViewerApi::SendHistogram},
        {"/api/modules", {"since", "until"}, &ViewerApi::SendModules},
        {"/api/follow", {"since", "level", "module", "grep", "icase"}, &ViewerApi::SendFollow},
    };
    for (const Route& route : routes) {
        // The route is captured by value because the table is gone when requests arrive; `this` is
        // not, so the ViewerApi must outlive the server's use of it.
        server.Get(
            route.path,
            Guarded([this, route](const httplib::Request& request, httplib::Response& response) {
                (this->*route.send)(ParseViewQuery(request.params, route.parameters, setup_.now()),
                                    response);
            }));
    }

    // Matches a single path segment: "/" and "/name" come here, while "/api/info" has a second
    // slash and does not.
    server.Get(R"(/[^/]*)", [](const httplib::Request& request, httplib::Response& response) {
        const WebFile* file = FindWebFile(request.path);
        if (file == nullptr) {
            SendError(response, 404, "no such page: " + request.path);
            return;
        }
        // The browser may store the file but must ask again before it reuses it.
        response.set_header("Cache-Control", "no-cache");
        response.set_content(file->content.data(), file->content.size(),
                             std::string(file->contentType));
    });
}

}  // namespace logpi::logcore
