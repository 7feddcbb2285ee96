/*
 * Turns the store into a live server-sent event stream by polling it. WaitAndSend runs one turn
 * per call: the first takes the store's clock, counts the newest date's matches and sends a start
 * event; later turns poll or sleep briefly, then send a sign of life when the stream has been
 * quiet. SendArrived asks for a window that overlaps the previous poll, and seen_ keeps the
 * overlap from being sent twice. watermark_ is on the store's clock, while steady_clock paces the
 * turns.
 */
#include "host/viewer/store_feed.h"

#include <httplib.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "host/viewer/api_answers.h"

namespace logpi::viewer {
namespace {

constexpr int kTurnMilliseconds = 200;
constexpr int kAliveSeconds = 15;

}  // namespace

// view_ has to be built before json_, which takes its presentation from it; the order of the
// members in the class sees to that.
StoreFeed::StoreFeed(const store::StoreAddress& address,
                     const std::vector<reader::ModuleName>& modules, const ViewQuery& query,
                     std::vector<std::string> devices, std::atomic<size_t>& streams,
                     int pollMilliseconds)
    : streams_(streams),
      view_(address, modules, query, std::move(devices)),
      highlight_(query),
      json_(view_.HowShown()),
      pollMilliseconds_(pollMilliseconds),
      since_(query.since) {}

StoreFeed::~StoreFeed() { --streams_; }

bool StoreFeed::WaitAndSend(httplib::DataSink& sink) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        lastSent_ = lastPolled_ = now;
        // What the stream starts after: the matches of the newest date that
        // reached the store before the window its polls ask again, and
        // those in that window, which it will not send.
        watermark_ = view_.StoreNow();
        const int64_t window = watermark_ - kStoreLateSeconds;
        const std::vector<std::string> dates = view_.Dates();
        const std::string date = dates.empty() ? std::string() : dates.back();
        // The store view counts what was received before the window, the read below what came from
        // the window on. With a clock of 1000 the two bounds meet at 970, so neither leaves a gap.
        uint64_t count = date.empty() ? 0 : view_.DateMatches(date, window);
        view_.ReadReceived(window, since_,
                           [&](const reader::Entry&, const StoreKey& key, int64_t received) {
                               // The first poll asks for this window again; having the key here is
                               // what stops it from sending the row.
                               seen_[key] = received;
                               if (std::to_string(key.day) == date) ++count;
                           });
        const Json start{{"date", date.empty() ? Json() : Json(date)}, {"entries", count}};
        return Send(sink, ": live\n\nevent: start\ndata: " + JsonText(start) + "\n\n");
    }
    if (now - lastPolled_ >= std::chrono::milliseconds(pollMilliseconds_)) {
        lastPolled_ = now;
        if (!SendArrived(sink)) return false;
    } else {
        // A quarter of the poll interval, held between 1 and 200 ms: 1000 gives 200, 400 gives
        // 100, 2 gives 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(
            std::min(kTurnMilliseconds, std::max(1, pollMilliseconds_ / 4))));
    }
    if (now - lastSent_ >= std::chrono::seconds(kAliveSeconds) && !Send(sink, ": alive\n\n")) {
        return false;
    }
    return sink.is_writable();
}

bool StoreFeed::SendArrived(httplib::DataSink& sink) {
    struct Arrived {
        reader::Entry entry;
        StoreKey key;
    };
    std::vector<Arrived> batch;
    int64_t newest = watermark_;
    view_.ReadReceived(watermark_ - kStoreLateSeconds, since_,
                       [&](const reader::Entry& entry, const StoreKey& key, int64_t received) {
                           newest = std::max(newest, received);
                           if (!seen_.emplace(key, received).second) return;
                           batch.push_back({entry, key});
                       });
    watermark_ = newest;
    for (auto it = seen_.begin(); it != seen_.end();) {
        // The next poll starts 30 seconds before the watermark, so keys recorded earlier are
        // dropped to bound the map: at 1000, 969 goes and 970 stays.
        it = it->second < watermark_ - kStoreLateSeconds ? seen_.erase(it) : std::next(it);
    }
    if (batch.empty()) return true;
    // In the order a reading shows them: by date, time, device and place.
    std::stable_sort(batch.begin(), batch.end(), [](const Arrived& a, const Arrived& b) {
        return std::tie(a.key.day, a.entry.time, a.key.device, a.key.file, a.key.offset) <
               std::tie(b.key.day, b.entry.time, b.key.device, b.key.file, b.key.offset);
    });
    std::string event = "event: entries\ndata: [";
    for (size_t i = 0; i < batch.size(); ++i) {
        if (i > 0) event += ',';
        std::string& json = json_.ObjectOf(batch[i].entry);
        highlight_.AddMarks(batch[i].entry, &json);
        event += json;
    }
    event += "]\n\n";
    return Send(sink, event);
}

bool StoreFeed::Send(httplib::DataSink& sink, const std::string& text) {
    lastSent_ = std::chrono::steady_clock::now();
    return sink.write(text.data(), text.size());
}

}  // namespace logpi::viewer
