/*
 * Streams newly arrived log entries to one client as server-sent events. The constructor counts
 * what already matches on the newest date, then makes a Follower; the first WaitAndSend reports
 * that count, and later calls send arrived entries or a keep-alive. Entries pass the filter and
 * the exclusion, then gain marks and an identity before they are written. A failed write comes
 * back through WaitAndSend as false.
 */
#include "host/viewer/live_feed.h"

#include <httplib.h>

#include "host/viewer/api_answers.h"

namespace logpi::viewer {
namespace {

constexpr int kTurnMilliseconds = 200;
constexpr int kAliveSeconds = 15;

}  // namespace

// json_ is built from reading_ and given the address of dayFileNames_, so both have to be declared
// before it.
LiveFeed::LiveFeed(const ViewerSetup& setup, const ViewQuery& query, std::atomic<size_t>& streams)
    : streams_(streams),
      reading_(setup, query, false),
      json_(NamedDayFiles()),
      namer_(reading_.reader.env(), reader::LabelsOf(reading_.reader.folders()),
             &reading_.reader.dayFiles()) {
    reading_.streamed = true;
    // What the stream starts after: the matching entries of the newest
    // date so far, which a page compares with its own count to fetch any
    // it has not seen.
    const std::vector<std::string> dates = reading_.reader.Dates();
    if (!dates.empty()) startDate_ = dates.back();
    reading_.reader.PrepareFollowing([this](reader::EntryList& entries) {
        for (const reader::Entry& entry : entries) {
            if (DateOf(entry) == startDate_ && reading_.Matches(entry)) ++startCount_;
        }
    });
    follower_ = std::make_unique<reader::Follower>(reading_.reader);
}

LiveFeed::~LiveFeed() { --streams_; }

bool LiveFeed::WaitAndSend(httplib::DataSink& sink) {
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        lastSent_ = now;
        Json start{{"date", startDate_.empty() ? Json() : Json(startDate_)},
                   {"entries", startCount_}};
        // A folder that cannot be followed beside others that can.
        Json errors = FolderErrors(reading_.reader.folders());
        if (!errors.empty()) start["errors"] = std::move(errors);
        // Then what reached the files between the preparation and the watches.
        return Send(sink, ": live\n\nevent: start\ndata: " + JsonText(start) + "\n\n") &&
               SendArrivedEntries(sink);
    }
    if (follower_->Wait(kTurnMilliseconds) && !SendArrivedEntries(sink)) return false;
    // now was taken before the wait, so entries just sent leave lastSent_ later than now; the
    // difference is then negative and no alive line follows them. The leading colon makes that
    // line a comment to an event-stream client.
    if (now - lastSent_ >= std::chrono::seconds(kAliveSeconds) && !Send(sink, ": alive\n\n")) {
        return false;
    }
    return sink.is_writable();
}

std::string LiveFeed::DateOf(const reader::Entry& entry) const {
    const std::vector<std::string>& files = reading_.reader.dayFiles();
    if (entry.dayFile < 0 || static_cast<size_t>(entry.dayFile) >= files.size()) return {};
    const std::string& path = files[static_cast<size_t>(entry.dayFile)];
    // Without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is taken as the
    // name.
    return reader::DateOfDayFile(path.substr(path.rfind('/') + 1));
}

reader::Presentation LiveFeed::NamedDayFiles() {
    reader::Presentation how = reading_.HowShown();
    how.dayFiles = &dayFileNames_;
    return how;
}

bool LiveFeed::SendArrivedEntries(httplib::DataSink& sink) {
    follower_->Collect(reading_.filter, &batch_);
    reading_.exclusion.RemoveExcluded(&batch_);
    if (batch_.empty()) return true;
    const std::vector<std::string>& paths = reading_.reader.dayFiles();
    // Appends names only for files added since the last batch, which keeps dayFileNames_ index for
    // index with the reader's list. It comes before ObjectOf because json_ was given this list to
    // name files by.
    for (size_t i = dayFileNames_.size(); i < paths.size(); ++i) {
        dayFileNames_.push_back(DayFileName(reading_.reader.folders(), paths[i]));
    }
    std::string event = "event: entries\ndata: [";
    for (size_t i = 0; i < batch_.size(); ++i) {
        if (i > 0) event += ',';
        std::string& json = json_.ObjectOf(batch_[i]);
        reading_.highlight.AddMarks(batch_[i], &json);
        if (const std::optional<reader::EntryId> id = namer_.IdOf(batch_[i])) {
            // The closing brace is dropped and put back after the new member; this works after
            // AddMarks because it too leaves the object closed.
            json.pop_back();
            json += ",\"at\":\"" + reader::EntryIdText(*id) + "\"}";
        }
        event += json;
    }
    event += "]\n\n";
    return Send(sink, event);
}

bool LiveFeed::Send(httplib::DataSink& sink, const std::string& text) {
    lastSent_ = std::chrono::steady_clock::now();
    return sink.write(text.data(), text.size());
}

}  // namespace logpi::viewer
