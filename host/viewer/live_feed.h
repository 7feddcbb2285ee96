// A live stream of the viewer: the newest files of each folder, followed
// from their end, as server-sent events. Made and used on the thread that
// answers the stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/reader/entry_printer.h"
#include "host/reader/json_lines.h"
#include "host/reader/level_label.h"
#include "host/reader/time_text.h"
#include "host/reader/reading.h"
#include "host/reader/entry_id.h"
#include "host/viewer/request_reading.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_setup.h"

namespace httplib {
class DataSink;
}  // namespace httplib

namespace logpi::viewer {

class LiveFeed {
  public:
    // Holds a place among `streams`, counted in by its maker, and gives it
    // back when it goes; `streams` must outlive the feed. Throws a
    // ParameterError as a reading does, or a Failure when a folder cannot
    // be watched.
    LiveFeed(const ViewerSetup& setup, const ViewQuery& query, std::atomic<size_t>& streams);
    ~LiveFeed();
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // One turn: waits a little for the files to change, then sends what
    // reached them, or a sign of life now and then. False when the client is gone.
    bool WaitAndSend(httplib::DataSink& sink);

  private:
    std::string DateOf(const reader::Entry& entry) const;
    reader::Presentation NamedDayFiles();
    bool SendArrivedEntries(httplib::DataSink& sink);
    bool Send(httplib::DataSink& sink, const std::string& text);

    std::atomic<size_t>& streams_;
    std::vector<std::string> dayFileNames_;
    RequestReading reading_;
    reader::EntryJson json_;
    reader::EntryNamer namer_;  // each entry's identity, for its permalink
    std::unique_ptr<reader::Follower> follower_;
    reader::EntryList batch_;
    std::string startDate_;
    size_t startCount_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point lastSent_;
};

}  // namespace logpi::viewer
