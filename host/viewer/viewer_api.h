// The viewer's HTTP routes: the page, and a JSON API over the same read-only
// reading as logcore search. Nothing here writes, deletes or runs anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/reader/documents.h"
#include "host/reader/log_reader.h"
#include "host/viewer/date_cache.h"
#include "host/viewer/date_counts.h"
#include "host/reader/stats.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace logpi::viewer {

struct ViewQuery;

// Dates kept for the pages that follow, in bytes: a day of a busy device.
inline constexpr size_t kDefaultCacheBytes = 64 << 20;

struct ViewerSetup {
    std::vector<reader::FolderSpec> folders;
    std::vector<reader::ModuleName> modules;         // named with --module-name
    std::function<int64_t()> now;            // what "now" and the open end refer to
    size_t cacheBytes = kDefaultCacheBytes;  // the date cache's ceiling
    // Where the problems of a download or a live stream go, which have no
    // errors to name them in; dropped when empty. Called from any thread.
    reader::ProblemSink streamProblems;
};

// Live streams open at once; each holds a worker of the server.
inline constexpr size_t kMaximumLiveStreams = 8;

class ViewerApi {
  public:
    explicit ViewerApi(ViewerSetup setup);
    ~ViewerApi();
    ViewerApi(const ViewerApi&) = delete;
    ViewerApi& operator=(const ViewerApi&) = delete;

    void Register(httplib::Server& server);
    // Ends the live streams at their next turn, so that the server can stop.
    void Stop() { stopping_ = true; }

  private:
    struct Reading;
    class LiveFeed;

    // The answers, each to a query already read from its parameters.
    void SendInfo(const ViewQuery& query, httplib::Response& response);
    void SendEntries(const ViewQuery& query, httplib::Response& response);
    void SendPage(const ViewQuery& query, httplib::Response& response);
    void SendNewest(const ViewQuery& query, httplib::Response& response);
    void SendDownload(const ViewQuery& query, httplib::Response& response);
    void SendHistogram(const ViewQuery& query, httplib::Response& response);
    void SendModules(const ViewQuery& query, httplib::Response& response);
    void SendFollow(const ViewQuery& query, httplib::Response& response);
    // An entry with what came before and after it, unfiltered.
    void SendContext(const ViewQuery& query, httplib::Response& response);

    // One date's entries as `reading` (made for `query`) lets them through,
    // through the cache; null when no folder holds the date.
    std::shared_ptr<const DateEntries> DateThrough(Reading& reading, const ViewQuery& query,
                                                   const std::string& date);

    // The module counts of the last histogram with no entry filter: the module
    // list of its range and folders while their files stay as they were.
    struct CountedModules {
        std::string key;        // the range and folders
        std::string signature;  // of the files of every date, before they were read
        std::vector<reader::Stats::ModuleCounts> modules;
    };

    ViewerSetup setup_;
    DateCache cache_;
    // What histograms counted of each date, per version of its files.
    CountsCache counts_;
    std::mutex countedMutex_;
    CountedModules counted_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> liveStreams_{0};
};

}  // namespace logpi::viewer
