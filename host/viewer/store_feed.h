// A live stream of the viewer over the fleet's store: the rows the store
// receives, asked for every second, as server-sent events of the same form
// as a stream of folders. Made and used on the thread that answers it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/reader/json_lines.h"
#include "host/reader/module_name.h"
#include "host/viewer/entry_text_patterns.h"
#include "host/viewer/store_view.h"
#include "host/viewer/view_query.h"

namespace httplib {
class DataSink;
}  // namespace httplib

namespace logpi::viewer {

// How far back each poll asks again: an INSERT that a collector held up to
// this long before the store took it is still seen.
inline constexpr int64_t kStoreLateSeconds = 30;

class StoreFeed {
  public:
    // Holds a place among `streams`, counted in by its maker, and gives it
    // back when it goes; `streams` must outlive the feed. `clock` is the
    // store's clock of `received`, in seconds.
    StoreFeed(const store::StoreAddress& address, const std::vector<reader::ModuleName>& modules,
              const ViewQuery& query, std::vector<std::string> devices,
              std::atomic<size_t>& streams, int pollMilliseconds = 1000);
    ~StoreFeed();
    StoreFeed(const StoreFeed&) = delete;
    StoreFeed& operator=(const StoreFeed&) = delete;

    // One turn: sends what reached the store since the last, or a sign of
    // life now and then. False when the client is gone; throws a Failure
    // when the store stops answering.
    bool WaitAndSend(httplib::DataSink& sink);

  private:
    bool SendArrived(httplib::DataSink& sink);
    bool Send(httplib::DataSink& sink, const std::string& text);

    std::atomic<size_t>& streams_;
    StoreView view_;
    Highlight highlight_;
    reader::EntryJson json_;
    int pollMilliseconds_;
    int64_t since_;
    // The newest `received` seen, and the keys seen as late as it may come again.
    int64_t watermark_ = 0;
    std::map<StoreKey, int64_t> seen_;
    bool started_ = false;
    std::chrono::steady_clock::time_point lastSent_, lastPolled_;
};

}  // namespace logpi::viewer
