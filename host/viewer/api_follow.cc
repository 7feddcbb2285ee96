// The live route: new entries as they reach the files, as server-sent events.
#include <dirent.h>
#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "host/reader/reading_query.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/live_feed.h"
#include "host/viewer/store_feed.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_api.h"

namespace logpi::viewer {

void ViewerApi::SendFollow(const ViewQuery& query, httplib::Response& response) {
    // Nothing to follow is said as such, not as a fault of the server; a
    // folder that cannot be followed beside one that can is named in the
    // stream's start.
    int error = 0;
    std::string label;
    size_t followable = 0;
    const std::vector<std::string> labels = Labels();
    for (size_t place : setup_.store ? std::vector<size_t>()
                                     : reader::ChosenFolders(query, labels)) {
        const reader::FolderSpec& folder = setup_.folders[place];
        DIR* directory = opendir(folder.logDirectory.c_str());
        if (directory != nullptr) {
            closedir(directory);
            ++followable;
        } else if (error == 0) {
            error = errno;
            label = folder.label;
        }
    }
    if (followable == 0 && error != 0) {
        SendError(response, error == ENOENT || error == ENOTDIR ? 404 : 403,
                  "the log folder " + label + " cannot be followed: " + std::strerror(error));
        return;
    }
    // One client's streams leave room for the others'.
    RequestControl* control = CurrentRequest();
    const std::string peer = control != nullptr ? control->peer() : std::string();
    {
        const std::lock_guard<std::mutex> lock(streamsMutex_);
        if (streamsPerAddress_[peer] >= kMaximumLiveStreamsPerAddress) {
            SendError(response, 503, "too many live streams from " + peer);
            return;
        }
        if (++liveStreams_ > kMaximumLiveStreams) {
            --liveStreams_;
            if (streamsPerAddress_[peer] == 0) streamsPerAddress_.erase(peer);
            SendError(response, 503, "too many live streams");
            return;
        }
        ++streamsPerAddress_[peer];
    }
    const std::shared_ptr<void> place(nullptr, [this, peer](void*) {
        const std::lock_guard<std::mutex> lock(streamsMutex_);
        if (--streamsPerAddress_[peer] == 0) streamsPerAddress_.erase(peer);
    });
    std::function<bool(httplib::DataSink&)> turn;
    try {
        if (setup_.store) {
            auto feed = std::make_shared<StoreFeed>(*setup_.store, setup_.modules, query, labels,
                                                    liveStreams_);
            turn = [feed](httplib::DataSink& sink) { return feed->WaitAndSend(sink); };
        } else {
            auto feed = std::make_shared<LiveFeed>(setup_, query, liveStreams_);
            turn = [feed](httplib::DataSink& sink) { return feed->WaitAndSend(sink); };
        }
    } catch (...) {
        // The feed gives its place back only once it stands.
        --liveStreams_;
        throw;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream", StreamedBody([this, turn, place](httplib::DataSink& sink) {
            if (stopping_) {
                sink.done();
                return true;
            }
            return turn(sink);
        }));
}

}  // namespace logpi::viewer
