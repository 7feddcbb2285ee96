// The viewer's HTTP routes: the page, and a JSON API over the same read-only
// reading as logcore search. Nothing here writes, deletes or runs anything.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/reader/stats.h"
#include "host/viewer/date_cache.h"
#include "host/viewer/date_counts.h"
#include "host/viewer/memory_budget.h"
#include "host/viewer/viewer_setup.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace logpi::viewer {

struct RequestReading;
class WorkSlot;
struct ViewQuery;

// Live streams open at once, and from one client address; each holds a
// worker of the server.
inline constexpr size_t kMaximumLiveStreams = 32;
inline constexpr size_t kMaximumLiveStreamsPerAddress = 4;

// What a reading holds beside its answer, as the memory budget counts it:
// the windows it reads its lines through (4 MiB) and its blocks.
inline constexpr size_t kReadingBytes = 5 << 20;

class ViewerApi {
  public:
    explicit ViewerApi(ViewerSetup setup);
    ~ViewerApi();
    ViewerApi(const ViewerApi&) = delete;
    ViewerApi& operator=(const ViewerApi&) = delete;

    // The API and the page on `server`, whose handlers must not outlive this.
    void RegisterRoutes(httplib::Server& server);
    // Ends the live streams at their next turn, so that the server can stop.
    void EndLiveStreams() { stopping_ = true; }

  private:
    // The answers, each to a query already read from its parameters.
    void SendInfo(const ViewQuery& query, httplib::Response& response);
    void SendEntries(const ViewQuery& query, httplib::Response& response);
    // What they hold is taken into `share`.
    void SendPage(const ViewQuery& query, httplib::Response& response, MemoryShare& share);
    void SendNewest(const ViewQuery& query, httplib::Response& response, MemoryShare& share);
    // Holds `place` among the downloads until it is sent.
    void SendDownload(const ViewQuery& query, httplib::Response& response,
                      std::shared_ptr<void> place);
    // A place among the downloads, once the client's address has room for
    // one; null after a 503 when it has none, or the request was cancelled
    // while it waited.
    std::shared_ptr<void> TakeDownloadPlace(httplib::Response& response);
    // A 503 for an answer beyond the setup's answerBytes.
    void SendTooLarge(httplib::Response& response) const;
    void SendHistogram(const ViewQuery& query, httplib::Response& response);
    void SendModules(const ViewQuery& query, httplib::Response& response);
    void SendFollow(const ViewQuery& query, httplib::Response& response);
    // An entry with what came before and after it, unfiltered.
    void SendContext(const ViewQuery& query, httplib::Response& response);
    // The same answers read from the fleet's store (setup's `store`).
    void SendStoreEntries(const ViewQuery& query, httplib::Response& response);
    void SendStoreNewest(const ViewQuery& query, httplib::Response& response);
    void SendStorePage(const ViewQuery& query, httplib::Response& response);
    void SendStoreDownload(const ViewQuery& query, httplib::Response& response,
                           std::shared_ptr<void> place);
    void SendStoreHistogram(const ViewQuery& query, httplib::Response& response);
    void SendStoreModules(const ViewQuery& query, httplib::Response& response);
    void SendStoreContext(const ViewQuery& query, httplib::Response& response);
    // The labels a query may choose among: the folders', or the store's
    // devices (asked each time: devices join the fleet).
    std::vector<std::string> Labels() const;
    // The page's own files.
    static void SendWebFile(const httplib::Request& request, httplib::Response& response);

    // One date's entries as `reading` (made for `query`) lets them through,
    // through the cache; null when no folder holds the date.
    std::shared_ptr<const DateEntries> ReadDateThroughCache(RequestReading& reading,
                                                            const ViewQuery& query,
                                                            const std::string& date);

    // The module counts of the last histogram with no entry filter: the module
    // list of its range and folders while their files stay as they were.
    struct CountedModules {
        std::string key;        // the range and folders
        std::string signature;  // of the files of every date, before they were read
        std::vector<reader::Stats::ModuleCounts> modules;
    };

    ViewerSetup setup_;
    // The names a module filter may use: those given and the built-in ones.
    std::vector<std::string> moduleNames_;
    // Before the caches, which hold some of it.
    MemoryBudget budget_;
    DateCache cache_;
    // What histograms counted of each date, per version of its files.
    CountsCache counts_;
    std::mutex countedMutex_;
    CountedModules counted_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> liveStreams_{0};
    std::mutex streamsMutex_;
    std::map<std::string, size_t> streamsPerAddress_;
    std::mutex downloadsMutex_;
    std::map<std::string, size_t> downloadsPerAddress_;
};

}  // namespace logpi::viewer
