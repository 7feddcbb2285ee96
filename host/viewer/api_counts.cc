// The counting routes: the histogram of a range, and its module list.
#include <httplib.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/reader/empty_range_hint.h"
#include "host/reader/read_only_env.h"
#include "host/reader/stats.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/range_counting.h"
#include "host/viewer/request_reading.h"
#include "host/viewer/store_view.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_api.h"

namespace logpi::viewer {
namespace {

// The local midnight that starts a date "YYYYMMDD".
int64_t StartOfDate(const std::string& date, int daysLater = 0) {
    std::tm broken{};
    broken.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    broken.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    // The day may pass the end of its month, as mktime carries it over: 20240131 with one day
    // later is 32 January, which becomes 1 February. Adding 86400 seconds instead would miss
    // midnight on days of 23 or 25 hours.
    broken.tm_mday = std::stoi(date.substr(6, 2)) + daysLater;
    // Lets mktime find out whether summer time holds at that midnight.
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
    // The span is in seconds and the limits are inclusive: 21600 (six hours) still gives minutes,
    // about 360 bars, and 21601 gives hours. Seven days make about 168 hours; anything longer is
    // shown by days.
    if (span <= 6 * 3600) return reader::Bucket::kMinute;
    if (span <= 7 * 86400) return reader::Bucket::kHour;
    return reader::Bucket::kDay;
}

// Takes the object by value and appends to it: Json keeps the order of insertion, so the caller's
// own keys come first.
Json CountsJson(Json object, const reader::LevelCounts& counts) {
    object["entries"] = reader::Sum(counts);
    for (size_t i = 0; i < reader::kLevelClasses; ++i) {
        object[reader::LevelClassName(i)] = counts[i];
    }
    return object;
}

// What changes when any file of the dates changes.
std::string SignatureOf(const reader::LogReader& reader, const std::vector<std::string>& dates) {
    std::string signature;
    // Must stay in the very form CountDates gives its signature, one version and a line break per
    // date in the order of the dates: SendModules compares the two as text.
    for (const std::string& date : dates) signature += reader.DateSignature(date) + '\n';
    return signature;
}

// What a histogram counted of each date, in the order of the dates; null
// for a date not counted because the reading stopped early.
struct DatesCounted {
    std::vector<std::shared_ptr<const DateCounts>> ofDate;
    std::string signature;  // of the files of every date, before they were read
};

// Counts each date of `reading` in buckets of `bucket`. A date the range
// (up to `to`) holds whole is counted once per version of its files: its
// counts are kept in `cache` under the filters, the bucket and that version.
DatesCounted CountDates(RequestReading& reading, const ViewQuery& query,
                        const std::vector<std::string>& dates, reader::Bucket bucket, int64_t to,
                        CountsCache& cache) {
    DatesCounted counted;
    std::vector<std::shared_ptr<const DateCounts>>& ofDate = counted.ofDate;
    ofDate.resize(dates.size());
    // A key left empty marks a date the range cuts, whose counts are never kept.
    std::vector<std::string> keys(dates.size()), uncounted;
    const std::string question = FilterKey(query) + '|' + reader::BucketName(bucket) + '|';
    for (size_t d = 0; d < dates.size(); ++d) {
        // Taken before the entries are read: if a file grows meanwhile, the counts are kept under
        // the older version, which a later request no longer asks for.
        const std::string version = reading.reader.DateSignature(dates[d]);
        counted.signature += version + '\n';
        // Whole means from the first second of the date to its last, the one before the next
        // midnight. A range from 3 March 00:00 to 5 March 12:00 holds the 3rd and 4th whole; the
        // 5th is counted anew each time.
        if (StartOfDate(dates[d]) >= query.since && StartOfDate(dates[d], 1) - 1 <= to) {
            keys[d] = question + dates[d] + '|' + version;
            ofDate[d] = cache.Find(keys[d]);
        }
        // Holds both the dates cut by the range and those the cache does not know.
        if (ofDate[d] == nullptr) uncounted.push_back(dates[d]);
    }
    auto dateCounts = std::make_shared<DateCounts>(DateCounts{reader::Stats(bucket, false), 0});
    size_t next = 0;  // of `dates`: the one being counted
    // The first function fills dateCounts, the second closes a date. The second must come once for
    // each date of uncounted, in order and also for a date without entries, since results are
    // matched to dates by position alone. With three dates and the middle one cached, the second
    // call starts at place 1, skips it and fills place 2.
    CountRange(
        reading, uncounted,
        [&](const reader::Entry& entry) {
            dateCounts->stats.Add(entry);
            ++dateCounts->entries;
        },
        [&] {
            while (ofDate[next] != nullptr) ++next;
            // After a cancellation the date may be counted only in part, and a kept part would
            // pass for the whole in later requests.
            if (!keys[next].empty() && !CurrentRequestCancelled())
                cache.Keep(keys[next], dateCounts);
            ofDate[next++] = std::move(dateCounts);
            // A fresh object for the next date: the one before now belongs to the result, and
            // perhaps to the cache, and must not change any more.
            dateCounts = std::make_shared<DateCounts>(DateCounts{reader::Stats(bucket, false), 0});
        });
    return counted;
}

Json BucketsJson(const reader::Stats& stats) {
    Json buckets = Json::array();
    for (const auto& [start, counts] : stats.buckets()) {
        buckets.push_back(
            CountsJson(Json{{"epoch", start}, {"start", reader::IsoTime(start)}}, counts));
    }
    return buckets;
}

Json ModuleCountsJson(const std::vector<reader::Stats::ModuleCounts>& byModule) {
    Json modules = Json::array();
    for (const reader::Stats::ModuleCounts& module : byModule) {
        Json object{{"module", module.name}};
        // A module without an id has no such key, rather than a null.
        if (module.id) object["module_id"] = *module.id;
        modules.push_back(CountsJson(object, module.counts));
    }
    return modules;
}

// The words of logcore search for a range with nothing in it.
std::string EmptyHint(const ViewQuery& query, int64_t until, int64_t now, bool filtered,
                      RequestReading& reading) {
    reader::EmptyReading empty;
    empty.since = query.since;
    empty.until = static_cast<int32_t>(until);
    empty.now = now;
    empty.filtered = filtered;
    reader::ReadOnlyEnv env;
    return reader::EmptyRangeHint(env, empty, reading.reader.folders(),
                                  [](const std::string& parameter) { return parameter; });
}

}  // namespace

// Buckets, days and modules all come from the same counts per date, so they agree with each other.
// An unfiltered result also leaves its modules in counted_, which spares SendModules a reading of
// its own.
void ViewerApi::SendHistogram(const ViewQuery& query, httplib::Response& response) {
    RequestReading reading(setup_, query, false);
    const std::vector<std::string> dates = reading.reader.Dates();
    const int64_t now = setup_.now();
    int64_t from = query.since, to = query.openEnd ? now : query.until;
    // Moves the start up to the oldest date there is, so that the bucket fits the logs and not the
    // range asked for. With since at 0 and logs of the last two days, the span is about two days
    // and gives hours, where the full span would give days.
    if (!dates.empty()) from = std::max(from, StartOfDate(dates.front()));
    const reader::Bucket bucket = BucketFor(query.bucket, to - from);

    // The key of the range alone; when the whole query has the same key, nothing but the range
    // narrows it.
    const std::string key = FilterKey(RangeOf(query));
    const bool unfiltered = key == FilterKey(query);
    const DatesCounted counted = CountDates(reading, query, dates, bucket, to, counts_);
    reader::Stats stats(bucket, false);
    Json days = Json::array();
    for (size_t d = 0; d < dates.size(); ++d) {
        // Not counted when the reading stopped early.
        if (counted.ofDate[d] == nullptr) continue;
        // Adds to this request's own sum; the counts per date may be shared through the cache and
        // stay as they are.
        stats.Merge(counted.ofDate[d]->stats);
        days.push_back(Json{{"date", dates[d]}, {"entries", counted.ofDate[d]->entries}});
    }
    const std::vector<reader::Stats::ModuleCounts> byModule = stats.Modules();
    // Counts that lack a date must not be taken for the range's module list later.
    if (unfiltered && !CurrentRequestCancelled()) {
        const std::lock_guard<std::mutex> lock(countedMutex_);
        // Only the latest unfiltered result is held. Its signature dates from before the reading,
        // so files changed since then make SendModules count again.
        counted_ = CountedModules{key, counted.signature, byModule};
    }
    Json histogram;
    histogram["bucket"] = reader::BucketName(bucket);
    histogram["since"] = from;
    histogram["until"] = to;
    histogram["total"] = stats.total();
    histogram["buckets"] = BucketsJson(stats);
    histogram["days"] = days;
    histogram["modules"] = ModuleCountsJson(byModule);
    histogram["errors"] = reading.Errors(setup_.folders);
    // The key is there only when nothing was counted.
    if (stats.total() == 0) histogram["empty"] = EmptyHint(query, to, now, !unfiltered, reading);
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
        // Both must match: the key says it is the same range, the signature that no file of its
        // dates has changed.
        if (counted_.key == key && counted_.signature == signature) {
            // Copied under the lock, as another request may replace counted_ once it is released.
            counted = counted_.modules;
            known = true;
        }
    }
    if (!known) {
        // The bucket does not matter here, as only the modules are taken from the sum; nor do the
        // dates, whose end is ignored below.
        reader::Stats stats(reader::Bucket::kDay, false);
        CountRange(
            reading, reading.reader.Dates(), [&](const reader::Entry& entry) { stats.Add(entry); },
            [] {});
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
    // Modules known by name but without entries follow with a count of 0. They are matched by
    // name, and a name given twice is listed once.
    for (const reader::ModuleName& named : setup_.modules) {
        if (std::find(listed.begin(), listed.end(), named.name) != listed.end()) continue;
        modules.push_back(Json{{"module", named.name}, {"module_id", named.id}, {"entries", 0}});
        listed.push_back(named.name);
    }
    SendJson(response, 200, Json{{"modules", modules}, {"errors", reading.Errors(setup_.folders)}});
}

}  // namespace logpi::viewer

namespace logpi::viewer {
namespace {

// What the store rounds an instant to before it counts: as fine as the
// bucket needs, and fine enough that the zone's own hours and days (some
// are a quarter of an hour from UTC's) are counted whole.
std::string StoreRounding(reader::Bucket bucket) {
    // In a zone 5:45 ahead of UTC, local midnight is 18:15 UTC: rounding to whole hours would mix
    // two local days, rounding to quarters keeps them apart.
    return bucket == reader::Bucket::kMinute ? "toStartOfMinute(instant)"
                                             : "toStartOfFifteenMinutes(instant)";
}

// Adds what the store counted as entries of one time, level and module.
void AddCounted(reader::Stats& stats, const StoreView::Counted& counted) {
    // Only the fields the groups differ by are filled; the number of entries goes along as the
    // weight, so one call stands for the whole group.
    reader::Entry entry;
    entry.time = counted.time;
    entry.level = counted.level;
    entry.moduleId = counted.moduleId;
    entry.module = counted.module;
    stats.Add(entry, counted.entries);
}

}  // namespace

// Gives the same keys as SendHistogram, but from groups the store has counted; neither the counts
// cache nor counted_ is used.
void ViewerApi::SendStoreHistogram(const ViewQuery& query, httplib::Response& response) {
    StoreView view(*setup_.store, setup_.modules, query, Labels());
    const std::vector<std::string> dates = view.Dates();
    const int64_t now = setup_.now();
    int64_t from = query.since, to = query.openEnd ? now : query.until;
    if (!dates.empty()) from = std::max(from, StartOfDate(dates.front()));
    const reader::Bucket bucket = BucketFor(query.bucket, to - from);
    const bool unfiltered = FilterKey(RangeOf(query)) == FilterKey(query);

    reader::Stats stats(bucket, false);
    std::map<std::string, uint64_t> ofDate;
    // Starts each date at 0, so that one without matching entries is still listed.
    for (const std::string& date : dates) ofDate[date] = 0;
    view.Count(StoreRounding(bucket), [&](const StoreView::Counted& counted) {
        AddCounted(stats, counted);
        // The day is a number whose digits are the date, as in the keys above. The map sorts these
        // texts, which for YYYYMMDD is the order of time.
        ofDate[std::to_string(counted.day)] += counted.entries;
    });
    Json days = Json::array();
    for (const auto& [date, entries] : ofDate) days.push_back(Json{{"date", date}, {"entries", entries}});
    Json histogram;
    histogram["bucket"] = reader::BucketName(bucket);
    histogram["since"] = from;
    histogram["until"] = to;
    histogram["total"] = stats.total();
    histogram["buckets"] = BucketsJson(stats);
    histogram["days"] = days;
    histogram["modules"] = ModuleCountsJson(stats.Modules());
    // No folder is read here, but the key stays, as in the answer made from files.
    histogram["errors"] = Json::array();
    if (stats.total() == 0) {
        histogram["empty"] = std::string(unfiltered ? "The store holds no entries"
                                                    : "The store holds no matching entries") +
                             " from " + reader::IsoTime(from) + " to " + reader::IsoTime(to) + ".";
    }
    SendJson(response, 200, histogram);
}

void ViewerApi::SendStoreModules(const ViewQuery& query, httplib::Response& response) {
    StoreView view(*setup_.store, setup_.modules, query, Labels());
    reader::Stats stats(reader::Bucket::kDay, false);
    // Whole days give the store the fewest groups to return, and the time is not used in the list.
    view.Count("toStartOfDay(instant)",
               [&](const StoreView::Counted& counted) { AddCounted(stats, counted); });
    Json modules = Json::array();
    std::vector<std::string> listed;
    for (const reader::Stats::ModuleCounts& module : stats.Modules()) {
        Json object{{"module", module.name}};
        if (module.id) object["module_id"] = *module.id;
        object["entries"] = reader::Sum(module.counts);
        modules.push_back(object);
        listed.push_back(module.name);
    }
    // The same completion with empty modules as in SendModules.
    for (const reader::ModuleName& named : setup_.modules) {
        if (std::find(listed.begin(), listed.end(), named.name) != listed.end()) continue;
        modules.push_back(Json{{"module", named.name}, {"module_id", named.id}, {"entries", 0}});
        listed.push_back(named.name);
    }
    SendJson(response, 200, Json{{"modules", modules}, {"errors", Json::array()}});
}

}  // namespace logpi::viewer
