// The viewer's HTTP routes: the page, and a JSON API over the same read-only
// reading as logcore search. Nothing here writes, deletes or runs anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/logcore/documents.h"
#include "host/reader/log_reader.h"
#include "host/logcore/viewer/date_cache.h"

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace logpi::logcore {

struct ViewQuery;

struct ViewerSetup {
    std::vector<FolderSpec> folders;
    std::vector<ModuleName> modules;  // named with --module-name
    std::function<int64_t()> now;     // what "now" and the open end refer to
};

// Live streams open at once; each holds a worker of the server.
inline constexpr size_t kMaximumLiveStreams = 8;
// Entries of recent dates kept for the pages that follow: about a day of a
// busy device, a few hundred megabytes at most.
inline constexpr size_t kCachedEntries = 1000000;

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

    ViewerSetup setup_;
    DateCache cache_{kCachedEntries};
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> liveStreams_{0};
};

}  // namespace logpi::logcore
