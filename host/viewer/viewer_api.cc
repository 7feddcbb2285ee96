#include "host/viewer/viewer_api.h"

#include <dirent.h>
#include <httplib.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <map>
#include <nlohmann/json.hpp>

#include "host/reader/command_error.h"
#include "host/viewer/request_control.h"
#include "host/viewer/text_matcher.h"
#include "host/viewer/utf16_ranges.h"
#include "host/viewer/view_query.h"
#include "host/viewer/web_files.h"
#include "host/reader/output.h"
#include "host/reader/reading.h"
#include "host/reader/stats.h"
#include "host/reader/work_pool.h"

namespace logpi::viewer {
namespace {

using Json = nlohmann::ordered_json;

const std::vector<std::string> kFilterParameters = {"since", "until", "level",   "module",
                                                    "grep",  "icase", "exclude", "folder"};

std::vector<std::string> With(std::vector<std::string> names,
                              std::initializer_list<const char*> more) {
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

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
    error["parameter"] = parameter.empty() ? Json() : Json(parameter);
    SendJson(response, status, error);
}

// Refused with 404: the entry a context or permalink names is not there.
struct NoSuchEntry : ParameterError {
    using ParameterError::ParameterError;
};

// Runs a handler, turning a bad parameter into a 400 that names it and any
// other fault into a 500, so that no request takes the server down.
template <typename Handler>
httplib::Server::Handler Guarded(Handler handler) {
    return [handler](const httplib::Request& request, httplib::Response& response) {
        RequestControl* control = CurrentRequest();
        try {
            const WorkSlot slot(control);
            if (slot.taken()) handler(request, response);
        } catch (const NoSuchEntry& error) {
            SendError(response, 404, error.what(), error.parameter);
        } catch (const ParameterError& error) {
            SendError(response, 400, error.what(), error.parameter);
        } catch (const std::exception& error) {
            SendError(response, 500, error.what());
        }
        // A reading cut short answers nothing rather than part of the truth.
        if (control != nullptr) {
            control->FinishWork();
            if (control->cancelled()) SendError(response, 503, control->why());
        }
    };
}

// A response body made as it is sent. The status has gone out by then, so a
// fault can only end the connection, which tells the client the body is cut.
template <typename Step>
auto Streamed(Step step) {
    return [step](size_t, httplib::DataSink& sink) {
        try {
            return step(sink);
        } catch (const std::exception&) {
            return false;
        }
    };
}

// The local midnight that starts a date "YYYYMMDD".
int64_t StartOfDate(const std::string& date, int daysLater = 0) {
    std::tm broken{};
    broken.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    broken.tm_mon = std::stoi(date.substr(4, 2)) - 1;
    broken.tm_mday = std::stoi(date.substr(6, 2)) + daysLater;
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
    if (span <= 6 * 3600) return reader::Bucket::kMinute;
    if (span <= 7 * 86400) return reader::Bucket::kHour;
    return reader::Bucket::kDay;
}

Json CountsJson(Json object, const reader::LevelCounts& counts) {
    object["entries"] = reader::Sum(counts);
    for (size_t i = 0; i < reader::kLevelClasses; ++i) object[reader::LevelClassName(i)] = counts[i];
    return object;
}

std::string WithoutDashes(const std::string& message) {
    return message.rfind("--", 0) == 0 ? message.substr(2) : message;
}

reader::EntryFilter FilterOf(const ViewQuery& query) {
    try {
        return reader::EntryFilter(query.moduleNames, query.moduleIds, query.grep, query.ignoreCase);
    } catch (const reader::CommandError& error) {
        throw ParameterError("grep", WithoutDashes(error.what()));
    }
}

// The folders a query names by their labels, or all of them.
std::vector<reader::FolderSpec> FoldersOf(const std::vector<reader::FolderSpec>& all, const ViewQuery& query) {
    if (query.folders.empty()) return all;
    std::vector<reader::FolderSpec> chosen;
    for (const reader::FolderSpec& folder : all) {
        if (std::find(query.folders.begin(), query.folders.end(), folder.label) !=
            query.folders.end()) {
            chosen.push_back(folder);
        }
    }
    for (const std::string& label : query.folders) {
        const bool known = std::any_of(all.begin(), all.end(), [&](const reader::FolderSpec& folder) {
            return folder.label == label;
        });
        if (known) continue;
        std::string labels;
        for (const reader::FolderSpec& folder : all) labels += (labels.empty() ? "" : ", ") + folder.label;
        throw ParameterError("folder", "folder: '" + label + "' is none of " + labels);
    }
    return chosen;
}

// The entries whose text any exclude pattern finds.
class Exclusion {
  public:
    explicit Exclusion(const ViewQuery& query) {
        for (const std::string& pattern : query.excludes) {
            patterns_.push_back(
                std::make_unique<TextMatcher>("exclude", pattern, query.ignoreCase));
        }
    }
    bool empty() const { return patterns_.empty(); }
    bool Excludes(const reader::Entry& entry) const {
        return std::any_of(patterns_.begin(), patterns_.end(),
                           [&](const auto& pattern) { return pattern->Found(entry.text); });
    }
    template <typename List>
    void Apply(List* entries) const {
        if (patterns_.empty()) return;
        entries->erase(std::remove_if(entries->begin(), entries->end(),
                                      [&](const reader::Entry& entry) { return Excludes(entry); }),
                       entries->end());
    }

  private:
    std::vector<std::unique_ptr<TextMatcher>> patterns_;
};

// The ranges of the text search in each entry, for the page to highlight.
class Highlight {
  public:
    explicit Highlight(const ViewQuery& query) {
        if (!query.grep.empty()) {
            matcher_ = std::make_unique<TextMatcher>("grep", query.grep, query.ignoreCase);
        }
    }
    // `json` is the entry's object; the ranges go in as "marks".
    void Mark(const reader::Entry& entry, std::string* json) const {
        if (!matcher_ || json->empty() || json->back() != '}') return;
        const auto ranges = Utf16Ranges(entry.text, matcher_->Ranges(entry.text, kMostMarks));
        std::string marks = ",\"marks\":[";
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (i > 0) marks += ',';
            marks += '[' + std::to_string(ranges[i].first) + ',' +
                     std::to_string(ranges[i].second) + ']';
        }
        marks += "]}";
        json->pop_back();
        *json += marks;
    }

  private:
    static constexpr size_t kMostMarks = 256;
    std::unique_ptr<TextMatcher> matcher_;
};

// The zone the device's local times are in, as the page's clock can name it:
// an IANA name, or null when the process has only a rule like "CET-1CEST".
Json ZoneName() {
    std::string name;
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        name = tz[0] == ':' ? tz + 1 : tz;
        const size_t zoneinfo = name.find("zoneinfo/");
        if (zoneinfo != std::string::npos) name = name.substr(zoneinfo + 9);
    } else {
        char target[512];
        const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
        if (length > 0) {
            name.assign(target, static_cast<size_t>(length));
            const size_t zoneinfo = name.find("zoneinfo/");
            name = zoneinfo == std::string::npos ? std::string() : name.substr(zoneinfo + 9);
        }
    }
    const bool named = !name.empty() && name.find("..") == std::string::npos &&
                       std::all_of(name.begin(), name.end(),
                                   [](char c) {
                                       return std::isalnum(static_cast<unsigned char>(c)) ||
                                              c == '/' || c == '_' || c == '-' || c == '+';
                                   }) &&
                       (name.find('/') != std::string::npos || name == "UTC");
    return named ? Json(name) : Json();
}

// What of the folders cannot be read: named in every answer, for the page's banner.
Json FolderErrors(const std::vector<reader::FolderSpec>& folders) {
    Json errors = Json::array();
    for (const reader::FolderSpec& folder : folders) {
        struct stat status {};
        std::string message;
        if (stat(folder.logDirectory.c_str(), &status) != 0) {
            message = errno == ENOENT ? "no such folder: " + folder.logDirectory
                                      : "cannot be read: " + folder.logDirectory;
        } else if (!S_ISDIR(status.st_mode)) {
            message = "not a folder: " + folder.logDirectory;
        } else if (access(folder.logDirectory.c_str(), R_OK | X_OK) != 0) {
            message = "cannot be read: " + folder.logDirectory;
        }
        if (!message.empty())
            errors.push_back(Json{{"folder", folder.label}, {"message", message}});
    }
    return errors;
}

// A day file by its name within its folder: where the folders lie is the
// server's business.
std::string DayFileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// One request's reading of the folders, as logcore search reads them.
struct ViewerApi::Reading {
    Reading(const ViewerSetup& setup, const ViewQuery& query, bool keepLines)
        : filter(FilterOf(query)),
          exclusion(query),
          highlight(query),
          reader(FoldersOf(setup.folders, query), setup.modules,
                 SearchFilter{query.since, query.until, query.level}, keepLines, problems) {
        reader.ConfineToFolders();
        if (control != nullptr) control->SetStop([this] { reader.Stop(); });
    }
    ~Reading() {
        if (control != nullptr) control->ClearStop();
    }

    bool Matches(const reader::Entry& entry) const {
        return filter.Matches(entry) && !exclusion.Excludes(entry);
    }

    reader::Presentation HowShown() const {
        reader::Presentation how;
        how.levels = reader::NamedLevels();
        how.folderLabels = LabelsOf(reader.folders());
        how.dayFiles = &reader.dayFiles();
        return how;
    }

    RequestControl* control = CurrentRequest();
    reader::Problems problems;
    reader::EntryFilter filter;
    Exclusion exclusion;
    Highlight highlight;
    reader::LogReader reader;
};

ViewerApi::ViewerApi(ViewerSetup setup)
    : setup_(std::move(setup)), cache_(setup_.cacheBytes), counts_(setup_.cacheBytes / 8) {
    if (!setup_.now) setup_.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
}

ViewerApi::~ViewerApi() = default;

namespace {

// The request's reading was cut short: what it read is not the whole truth.
bool Cancelled() {
    const RequestControl* control = CurrentRequest();
    return control != nullptr && control->cancelled();
}

// From the entry at `cursor` (or the first) on, date by date; through the
// cache when one is given.
class EntryWalk {
  public:
    EntryWalk(reader::LogReader& reader, const reader::EntryFilter& filter, const Exclusion& exclusion,
              const std::optional<Cursor>& cursor, DateCache* cache = nullptr,
              std::string filterKey = {})
        : reader_(reader),
          filter_(filter),
          exclusion_(exclusion),
          dates_(reader.Dates()),
          cursor_(cursor),
          cache_(cache),
          filterKey_(std::move(filterKey)) {
        if (cursor) {
            at_ = static_cast<size_t>(std::lower_bound(dates_.begin(), dates_.end(), cursor->date) -
                                      dates_.begin());
        }
    }

    // The next date's entries, and where the walk starts in them; false after the last.
    // With `wanted`, the entries may be only those from the walk's start on,
    // at least `wanted` of them where the date has that many.
    bool NextDate(std::shared_ptr<const DateEntries>* day, size_t* from, std::string* date,
                  size_t wanted = 0) {
        if (at_ >= dates_.size()) return false;
        *date = dates_[at_++];
        const std::string key =
            cache_ ? filterKey_ + '|' + *date + '|' + reader_.DateSignature(*date) : std::string();
        *day = cache_ ? cache_->Find(key) : nullptr;
        const size_t start = cursor_ && *date == cursor_->date ? cursor_->index : 0;
        if (!*day && wanted > 0 && exclusion_.empty()) {
            if (auto some = Some(key, *date, start, wanted)) {
                dayFiles_ = some->dayFiles;
                *from = 0;
                *day = std::move(some);
                return true;
            }
        }
        if (!*day) {
            auto read = std::make_shared<DateEntries>();
            reader::ReadDateInOrder(reader_, filter_, *date, false, false, &read->entries);
            exclusion_.Apply(&read->entries);
            KeepDayFiles(read.get());
            // A read its request cancelled may have ended early: not kept.
            if (cache_ && !Cancelled()) cache_->Keep(key, read);
            *day = std::move(read);
        }
        dayFiles_ = (*day)->dayFiles;
        const size_t count = (*day)->entries.size();
        *from = cursor_ && *date == cursor_->date ? std::min(cursor_->index, count) : 0;
        return true;
    }

    // The first date not yet walked, if any.
    std::optional<std::string> UpcomingDate() const {
        if (at_ >= dates_.size()) return std::nullopt;
        return dates_[at_];
    }

    const std::vector<std::string>& dates() const { return dates_; }
    // The day files of the date last walked, which its entries index.
    const std::vector<std::string>& dayFiles() const { return dayFiles_; }

  private:
    // `wanted` entries of `date` from its `start`th, from the places of its
    // lines (noted once per version of its files); null when a file the
    // places name is no longer listed.
    std::shared_ptr<const DateEntries> Some(const std::string& key, const std::string& date,
                                            size_t start, size_t wanted) {
        const std::string linesKey = "lines|" + key;
        std::shared_ptr<const DateEntries> noted = cache_->Find(linesKey);
        if (!noted) {
            auto note = std::make_shared<DateEntries>();
            NoteLines(date, note.get());
            if (Cancelled()) return nullptr;
            cache_->Keep(linesKey, note);
            noted = std::move(note);
        }
        // The places name day files by path: this reader numbers them its own way.
        reader::DateIndex slice;
        slice.files = noted->lines.files;
        for (reader::DateIndex::File& file : slice.files) {
            const std::string& path = noted->dayFiles[static_cast<size_t>(file.dayFile)];
            const auto& paths = reader_.dayFiles();
            const auto found = std::find(paths.begin(), paths.end(), path);
            if (found == paths.end()) return nullptr;
            file.dayFile = static_cast<int>(found - paths.begin());
        }
        const auto& lines = noted->lines.lines;
        const size_t begin = std::min(start, lines.size());
        const size_t end = begin + std::min(wanted, lines.size() - begin);
        slice.lines.assign(lines.begin() + static_cast<ptrdiff_t>(begin),
                           lines.begin() + static_cast<ptrdiff_t>(end));
        auto some = std::make_shared<DateEntries>();
        some->first = begin;
        reader::Entry scratch;
        reader_.ReadIndexed(slice, scratch,
                            [&](const reader::Entry& entry) { some->entries.push_back(entry); });
        KeepDayFiles(some.get());
        return some;
    }

    // The places of the date's matching lines, in the order shown.
    void NoteLines(const std::string& date, DateEntries* note) const {
        reader::ReadLimits limits;
        limits.filter = &filter_;
        limits.index = &note->lines;
        reader::EntryList unused;
        reader_.ReadDate(date, &unused, false, limits);
        reader::DateIndex& index = note->lines;
        reader::SortInTimeOrder(index);
        index.lines.shrink_to_fit();
        for (reader::DateIndex::File& file : index.files) {
            note->dayFiles.push_back(reader_.dayFiles()[static_cast<size_t>(file.dayFile)]);
            file.dayFile = static_cast<int>(note->dayFiles.size() - 1);
        }
    }

    // Points the entries at a list of their own, which outlives the reader.
    void KeepDayFiles(DateEntries* day) const {
        std::vector<int> renumbered(reader_.dayFiles().size(), -1);
        for (reader::Entry& entry : day->entries) {
            if (entry.dayFile < 0) continue;
            int& number = renumbered[static_cast<size_t>(entry.dayFile)];
            if (number < 0) {
                number = static_cast<int>(day->dayFiles.size());
                day->dayFiles.push_back(
                    DayFileName(reader_.dayFiles()[static_cast<size_t>(entry.dayFile)]));
            }
            entry.dayFile = number;
        }
    }

    reader::LogReader& reader_;
    const reader::EntryFilter& filter_;
    const Exclusion& exclusion_;
    std::vector<std::string> dates_;
    std::optional<Cursor> cursor_;
    DateCache* cache_;
    std::string filterKey_;
    size_t at_ = 0;
    std::vector<std::string> dayFiles_;
};

// What the filters of a query let through, as a key of the cache.
std::string FilterKey(const ViewQuery& query) {
    return Dump(
        Json::array({query.since, query.until, query.level, query.moduleNames, query.moduleIds,
                     query.grep, query.ignoreCase, query.excludes, query.folders}));
}

// The part of a query the module list depends on.
ViewQuery RangeOf(const ViewQuery& query) {
    ViewQuery range;
    range.since = query.since;
    range.until = query.until;
    range.openEnd = query.openEnd;
    range.folders = query.folders;
    return range;
}

// What changes when any file of the dates changes.
std::string SignatureOf(const reader::LogReader& reader, const std::vector<std::string>& dates) {
    std::string signature;
    for (const std::string& date : dates) signature += reader.DateSignature(date) + '\n';
    return signature;
}

constexpr size_t kDefaultPageEntries = 500;

}  // namespace

// A live stream: the newest files of each folder, followed from their end.
class ViewerApi::LiveFeed {
  public:
    LiveFeed(const ViewerSetup& setup, const ViewQuery& query, std::atomic<size_t>& streams)
        : streams_(streams), reading_(setup, query, false), json_(NamedDayFiles()) {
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
    ~LiveFeed() { --streams_; }
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    // One turn: waits a little for the files to change, then sends what
    // reached them, or a sign of life now and then. False when the client is gone.
    bool Turn(httplib::DataSink& sink) {
        const auto now = std::chrono::steady_clock::now();
        if (!started_) {
            started_ = true;
            lastSent_ = now;
            Json start{{"date", startDate_.empty() ? Json() : Json(startDate_)},
                       {"entries", startCount_}};
            // Then what reached the files between the preparation and the watches.
            return Send(sink, ": live\n\nevent: start\ndata: " + Dump(start) + "\n\n") &&
                   SendNew(sink);
        }
        if (follower_->Wait(kTurnMilliseconds) && !SendNew(sink)) return false;
        if (now - lastSent_ >= std::chrono::seconds(kAliveSeconds) && !Send(sink, ": alive\n\n")) {
            return false;
        }
        return sink.is_writable();
    }

  private:
    static constexpr int kTurnMilliseconds = 200;
    static constexpr int kAliveSeconds = 15;

    std::string DateOf(const reader::Entry& entry) const {
        const std::vector<std::string>& files = reading_.reader.dayFiles();
        if (entry.dayFile < 0 || static_cast<size_t>(entry.dayFile) >= files.size()) return {};
        const std::string& path = files[static_cast<size_t>(entry.dayFile)];
        return reader::DateOfDayFile(path.substr(path.rfind('/') + 1));
    }

    reader::Presentation NamedDayFiles() {
        reader::Presentation how = reading_.HowShown();
        how.dayFiles = &dayFileNames_;
        return how;
    }

    bool SendNew(httplib::DataSink& sink) {
        follower_->Collect(reading_.filter, &batch_);
        reading_.exclusion.Apply(&batch_);
        if (batch_.empty()) return true;
        const std::vector<std::string>& paths = reading_.reader.dayFiles();
        for (size_t i = dayFileNames_.size(); i < paths.size(); ++i) {
            dayFileNames_.push_back(DayFileName(paths[i]));
        }
        std::string event = "event: entries\ndata: [";
        for (size_t i = 0; i < batch_.size(); ++i) {
            if (i > 0) event += ',';
            std::string& json = json_.Of(batch_[i]);
            reading_.highlight.Mark(batch_[i], &json);
            event += json;
        }
        event += "]\n\n";
        return Send(sink, event);
    }

    bool Send(httplib::DataSink& sink, const std::string& text) {
        lastSent_ = std::chrono::steady_clock::now();
        return sink.write(text.data(), text.size());
    }

    std::atomic<size_t>& streams_;
    std::vector<std::string> dayFileNames_;
    Reading reading_;
    reader::EntryJson json_;
    std::unique_ptr<reader::Follower> follower_;
    reader::EntryList batch_;
    std::string startDate_;
    size_t startCount_ = 0;
    bool started_ = false;
    std::chrono::steady_clock::time_point lastSent_;
};

void ViewerApi::SendNewest(const ViewQuery& query, httplib::Response& response) {
    // From the newest date back, so that a page shows its last rows before
    // the whole range is counted.
    Reading reading(setup_, query, false);
    const std::vector<std::string> dates = reading.reader.Dates();
    std::deque<std::pair<std::shared_ptr<const DateEntries>, size_t>> shown;
    for (size_t d = dates.size(); d-- > 0 && shown.size() < *query.newest;) {
        const auto day = DateThrough(reading, query, dates[d]);
        for (size_t i = day ? day->entries.size() : 0; i-- > 0 && shown.size() < *query.newest;) {
            shown.emplace_front(day, i);
        }
    }
    std::map<const DateEntries*, std::unique_ptr<reader::EntryJson>> writers;
    std::string body = "{\"entries\":[";
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto& [day, index] = shown[i];
        auto& writer = writers[day.get()];
        if (!writer) {
            reader::Presentation how = reading.HowShown();
            how.dayFiles = &day->dayFiles;
            writer = std::make_unique<reader::EntryJson>(std::move(how));
        }
        std::string& json = writer->Of(day->entries[index]);
        reading.highlight.Mark(day->entries[index], &json);
        if (i > 0) body += ',';
        body += json;
    }
    body += "],\"next\":null,\"errors\":" + Dump(FolderErrors(setup_.folders)) + '}';
    response.set_content(body, "application/json");
}

void ViewerApi::SendPage(const ViewQuery& query, httplib::Response& response) {
    Reading reading(setup_, query, false);
    EntryWalk walk(reading.reader, reading.filter, reading.exclusion, query.cursor, &cache_,
                   FilterKey(query));
    reader::Presentation how = reading.HowShown();
    how.dayFiles = &walk.dayFiles();
    reader::EntryJson json(std::move(how));
    const size_t limit = query.limit.value_or(kDefaultPageEntries);
    std::string body = "{\"entries\":[";
    size_t count = 0;
    std::optional<Cursor> next;
    std::shared_ptr<const DateEntries> day;
    size_t from = 0;
    std::string date;
    while (!next && walk.NextDate(&day, &from, &date, limit - count + 1)) {
        for (size_t i = from; i < day->entries.size(); ++i) {
            if (count == limit) {
                next = Cursor{date, day->first + i};
                break;
            }
            if (count++ > 0) body += ',';
            std::string& entry = json.Of(day->entries[i]);
            reading.highlight.Mark(day->entries[i], &entry);
            body += entry;
        }
        if (!next && count == limit) {
            if (auto upcoming = walk.UpcomingDate()) next = Cursor{*upcoming, 0};
            break;
        }
    }
    body += "],\"next\":";
    body += next ? "\"" + CursorText(*next) + "\"" : std::string("null");
    body += ",\"errors\":" + Dump(FolderErrors(setup_.folders)) + '}';
    response.set_content(body, "application/json");
}

namespace {

// A download: the whole result, a date at a time, so that it never needs
// room for more than one date's entries.
struct Download {
    Download(std::unique_ptr<reader::Presentation> presentation, const ViewQuery& query, bool lines)
        : how(std::move(presentation)), json(*how), raw(lines), left(query.limit) {}

    std::unique_ptr<reader::Presentation> how;
    reader::EntryJson json;
    bool raw;
    std::optional<size_t> left;
};

}  // namespace

void ViewerApi::SendDownload(const ViewQuery& query, httplib::Response& response) {
    const bool raw = query.format == EntryFormat::kRaw;
    auto reading = std::make_shared<Reading>(setup_, query, raw);
    auto walk = std::make_shared<EntryWalk>(reading->reader, reading->filter, reading->exclusion,
                                            query.cursor);
    auto how = std::make_unique<reader::Presentation>(reading->HowShown());
    how->dayFiles = &walk->dayFiles();
    auto download = std::make_shared<Download>(std::move(how), query, raw);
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
            if (download->left == size_t{0} || !walk->NextDate(&day, &from, &date)) {
                sink.done();
                return true;
            }
            for (size_t i = from; i < day->entries.size() && download->left != size_t{0}; ++i) {
                if (download->left) --*download->left;
                const reader::Entry& entry = day->entries[i];
                text += download->raw ? entry.line : download->json.Of(entry);
                text += '\n';
                if (text.size() >= 64 * 1024) {
                    if (!sink.write(text.data(), text.size())) return false;
                    text.clear();
                }
            }
            return text.empty() || sink.write(text.data(), text.size());
        }));
}

namespace {

// What counting needs of an entry, in a sixth of its room.
struct CountedDate {
    struct Module {
        std::optional<uint32_t> id;
        std::string name;
    };
    struct Line {
        int64_t time;
        int32_t level;
        uint32_t module;  // into `modules`
    };
    std::vector<Module> modules;
    std::vector<Line> lines;

    uint32_t ModuleOf(const reader::Entry& entry) {
        if (!modules.empty() && SameModule(modules[last], entry)) return last;
        for (size_t i = 0; i < modules.size(); ++i) {
            if (SameModule(modules[i], entry)) return last = static_cast<uint32_t>(i);
        }
        modules.push_back({entry.moduleId, entry.module});
        return last = static_cast<uint32_t>(modules.size() - 1);
    }

  private:
    static bool SameModule(const Module& module, const reader::Entry& entry) {
        return module.id == entry.moduleId && module.name == entry.module;
    }
    uint32_t last = 0;
};

// Counting needs no entry kept, nor time order: each date is read on the
// pool, its lines noted and then made into entries again in the order of its
// files, each file read straight through once (in time order the files of a
// thousand folders take turns, and each turn reopens one). The entries are
// counted here, as they arrive; `endOfDate` follows each of `dates` (the
// reader's, after Dates), in order.
template <typename Reading>
void CountRange(Reading& reading, const std::vector<std::string>& dates,
                const std::function<void(const reader::Entry&)>& count,
                const std::function<void()>& endOfDate) {
    reader::LogReader& reader = reading.reader;
    const auto read = [&reader, &reading](const std::string& date) {
        CountedDate counted;
        reader::DateIndex index;
        reader::ReadLimits limits;
        limits.filter = &reading.filter;
        limits.index = &index;
        reader::EntryList unused;
        reader.ReadDate(date, &unused, false, limits);
        counted.lines.reserve(index.lines.size());
        reader::Entry scratch;
        reader.ReadIndexed(index, scratch, [&](const reader::Entry& entry) {
            if (reading.exclusion.Excludes(entry)) return;
            counted.lines.push_back({entry.time, entry.level, counted.ModuleOf(entry)});
        });
        return counted;
    };
    reader::Entry scratch;
    const auto hand = [&](const CountedDate& counted) {
        for (const CountedDate::Line& line : counted.lines) {
            const CountedDate::Module& module = counted.modules[line.module];
            scratch.time = line.time;
            scratch.level = line.level;
            scratch.moduleId = module.id;
            scratch.module = module.name;
            count(scratch);
        }
        endOfDate();
    };
    const size_t jobs = std::min<size_t>(reader::AvailableProcessors(), 8);
    reader::WorkPool pool(jobs);
    std::deque<std::future<CountedDate>> ahead;
    size_t next = 0;
    const auto start = [&] {
        ahead.push_back(pool.Run(next, [&read, &date = dates[next]] { return read(date); }));
        ++next;
    };
    try {
        while (next < dates.size() && ahead.size() < jobs) start();
        while (!ahead.empty()) {
            const CountedDate counted = ahead.front().get();
            ahead.pop_front();
            if (next < dates.size()) start();
            hand(counted);
        }
    } catch (...) {
        // The threads still reading stop at their next line.
        reader.Stop();
        throw;
    }
}

}  // namespace

void ViewerApi::SendHistogram(const ViewQuery& query, httplib::Response& response) {
    Reading reading(setup_, query, false);
    const std::vector<std::string> dates = reading.reader.Dates();
    const int64_t now = setup_.now();
    int64_t from = query.since, to = query.openEnd ? now : query.until;
    if (!dates.empty()) from = std::max(from, StartOfDate(dates.front()));
    const reader::Bucket bucket = BucketFor(query.bucket, to - from);

    const std::string key = FilterKey(RangeOf(query));
    const bool unfiltered = key == FilterKey(query);
    // A date the range holds whole is counted once per version of its files:
    // its counts are kept under the filters, the bucket and that version.
    std::string signature;
    std::vector<std::string> keys(dates.size()), uncounted;
    std::vector<std::shared_ptr<const DateCounts>> ofDate(dates.size());
    const std::string question = FilterKey(query) + '|' + reader::BucketName(bucket) + '|';
    for (size_t d = 0; d < dates.size(); ++d) {
        const std::string version = reading.reader.DateSignature(dates[d]);
        signature += version + '\n';
        if (StartOfDate(dates[d]) >= query.since && StartOfDate(dates[d], 1) - 1 <= to) {
            keys[d] = question + dates[d] + '|' + version;
            ofDate[d] = counts_.Find(keys[d]);
        }
        if (ofDate[d] == nullptr) uncounted.push_back(dates[d]);
    }
    auto date = std::make_shared<DateCounts>(DateCounts{reader::Stats(bucket, false), 0});
    size_t next = 0;  // of `dates`: the one being counted
    CountRange(
        reading, uncounted,
        [&](const reader::Entry& entry) {
            date->stats.Add(entry);
            ++date->entries;
        },
        [&] {
            while (ofDate[next] != nullptr) ++next;
            if (!keys[next].empty() && !Cancelled()) counts_.Keep(keys[next], date);
            ofDate[next++] = std::move(date);
            date = std::make_shared<DateCounts>(DateCounts{reader::Stats(bucket, false), 0});
        });
    reader::Stats stats(bucket, false);
    Json days = Json::array();
    for (size_t d = 0; d < dates.size(); ++d) {
        // Not counted when the reading stopped early.
        if (ofDate[d] == nullptr) continue;
        stats.Merge(ofDate[d]->stats);
        days.push_back(Json{{"date", dates[d]}, {"entries", ofDate[d]->entries}});
    }
    Json histogram;
    histogram["bucket"] = reader::BucketName(bucket);
    histogram["since"] = from;
    histogram["until"] = to;
    histogram["total"] = stats.total();
    Json buckets = Json::array();
    for (const auto& [start, counts] : stats.buckets()) {
        buckets.push_back(CountsJson(Json{{"epoch", start}, {"start", reader::IsoTime(start)}}, counts));
    }
    histogram["buckets"] = buckets;
    histogram["days"] = days;
    const std::vector<reader::Stats::ModuleCounts> byModule = stats.Modules();
    if (unfiltered && !Cancelled()) {
        const std::lock_guard<std::mutex> lock(countedMutex_);
        counted_ = CountedModules{key, signature, byModule};
    }
    Json modules = Json::array();
    for (const reader::Stats::ModuleCounts& module : byModule) {
        Json object{{"module", module.name}};
        if (module.id) object["module_id"] = *module.id;
        modules.push_back(CountsJson(object, module.counts));
    }
    histogram["modules"] = modules;
    histogram["errors"] = FolderErrors(setup_.folders);
    SendJson(response, 200, histogram);
}

void ViewerApi::SendModules(const ViewQuery& query, httplib::Response& response) {
    Reading reading(setup_, query, false);
    const std::string key = FilterKey(RangeOf(query));
    const std::string signature = SignatureOf(reading.reader, reading.reader.Dates());
    std::vector<reader::Stats::ModuleCounts> counted;
    bool known = false;
    {
        const std::lock_guard<std::mutex> lock(countedMutex_);
        if (counted_.key == key && counted_.signature == signature) {
            counted = counted_.modules;
            known = true;
        }
    }
    if (!known) {
        reader::Stats stats(reader::Bucket::kDay, false);
        CountRange(
            reading, reading.reader.Dates(), [&](const reader::Entry& entry) { stats.Add(entry); }, [] {});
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
    for (const reader::ModuleName& named : setup_.modules) {
        if (std::find(listed.begin(), listed.end(), named.name) != listed.end()) continue;
        modules.push_back(Json{{"module", named.name}, {"module_id", named.id}, {"entries", 0}});
        listed.push_back(named.name);
    }
    SendJson(response, 200, Json{{"modules", modules}, {"errors", FolderErrors(setup_.folders)}});
}

void ViewerApi::SendInfo(const ViewQuery&, httplib::Response& response) {
    Json info;
    info["version"] = LOGCORE_VERSION;
    info["now"] = setup_.now();
    info["folders"] = reader::LabelsOf(setup_.folders);
    Json levels = Json::array();
    for (const reader::LevelDefinition& level : reader::NamedLevels()) {
        levels.push_back(Json{{"name", level.name}, {"value", level.value}});
    }
    info["levels"] = levels;
    Json classes = Json::array();
    for (size_t i = 0; i < reader::kLevelClasses; ++i) {
        classes.push_back(Json{{"name", reader::LevelClassName(i)}, {"min", reader::LevelClassMinimum(i)}});
    }
    info["level_classes"] = classes;
    info["zone"] = ZoneName();
    info["errors"] = FolderErrors(setup_.folders);
    SendJson(response, 200, info);
}

namespace {

constexpr size_t kContextEntries = 50;

bool SameEntry(const reader::Entry& a, const std::string& labelA, const reader::Entry& b,
               const std::string& labelB) {
    return a.time == b.time && a.level == b.level && a.moduleId == b.moduleId &&
           a.module == b.module && a.text == b.text && labelA == labelB;
}

}  // namespace

std::shared_ptr<const DateEntries> ViewerApi::DateThrough(Reading& reading, const ViewQuery& query,
                                                          const std::string& date) {
    EntryWalk walk(reading.reader, reading.filter, reading.exclusion, Cursor{date, 0}, &cache_,
                   FilterKey(query));
    std::shared_ptr<const DateEntries> day;
    size_t from = 0;
    std::string found;
    if (!walk.NextDate(&day, &from, &found) || found != date) return nullptr;
    return day;
}

void ViewerApi::SendContext(const ViewQuery& query, httplib::Response& response) {
    if (!query.entry && !query.cursor) {
        throw ParameterError("entry", "entry: give entry=YYYYMMDD:N, or cursor with the filters");
    }
    // The filtered date first, in a reading of its own that ends before the
    // next begins: only the newest reader of a thread receives its documents.
    std::shared_ptr<const DateEntries> chosen;
    std::vector<std::string> chosenLabels;
    if (!query.entry) {
        Reading filtered(setup_, query, false);
        chosen = DateThrough(filtered, query, query.cursor->date);
        if (!chosen || query.cursor->index >= chosen->entries.size()) {
            throw NoSuchEntry("cursor", "cursor: no entry " + CursorText(*query.cursor));
        }
        chosenLabels = reader::LabelsOf(filtered.reader.folders());
    }
    // Around the entry, whatever the filters: every folder, level and text.
    const ViewQuery all;
    Reading everything(setup_, all, false);
    Cursor target;
    if (query.entry) {
        target = *query.entry;
    } else {
        // The filtered entries of a date are a subsequence of all its
        // entries, in the same order; equal entries are alike to any filter.
        const auto day = DateThrough(everything, all, query.cursor->date);
        const std::vector<std::string> labels = reader::LabelsOf(everything.reader.folders());
        const auto labelOf = [](const std::vector<std::string>& names, const reader::Entry& entry) {
            return names[static_cast<size_t>(entry.folder)];
        };
        size_t next = 0;
        std::optional<size_t> place;
        for (size_t i = 0; day && i < day->entries.size() && !place; ++i) {
            const reader::Entry& wanted = chosen->entries[next];
            if (!SameEntry(day->entries[i], labelOf(labels, day->entries[i]), wanted,
                           labelOf(chosenLabels, wanted))) {
                continue;
            }
            if (next == query.cursor->index) place = i;
            ++next;
        }
        if (!place) throw NoSuchEntry("cursor", "cursor: no entry " + CursorText(*query.cursor));
        target = Cursor{query.cursor->date, *place};
    }

    const std::vector<std::string> dates = everything.reader.Dates();
    const auto at = std::lower_bound(dates.begin(), dates.end(), target.date);
    const auto middle = at == dates.end() || *at != target.date
                            ? nullptr
                            : DateThrough(everything, all, target.date);
    if (!middle || target.index >= middle->entries.size()) {
        throw NoSuchEntry("entry", "entry: no entry " + CursorText(target));
    }
    struct Place {
        std::string date;
        size_t index;
        std::shared_ptr<const DateEntries> day;
    };
    // The entries before and after it, into the dates beside it when its own ends.
    std::deque<Place> shown;
    const size_t first = target.index - std::min(target.index, kContextEntries);
    const size_t last = std::min(middle->entries.size() - 1, target.index + kContextEntries);
    for (size_t i = first; i <= last; ++i) shown.push_back({target.date, i, middle});
    size_t before = target.index - first, after = last - target.index;
    const size_t position = static_cast<size_t>(at - dates.begin());
    for (size_t d = position; d-- > 0 && before < kContextEntries;) {
        const auto day = DateThrough(everything, all, dates[d]);
        for (size_t i = day ? day->entries.size() : 0; i-- > 0 && before < kContextEntries;
             ++before) {
            shown.push_front({dates[d], i, day});
        }
    }
    for (size_t d = position + 1; d < dates.size() && after < kContextEntries; ++d) {
        const auto day = DateThrough(everything, all, dates[d]);
        for (size_t i = 0; day && i < day->entries.size() && after < kContextEntries;
             ++i, ++after) {
            shown.push_back({dates[d], i, day});
        }
    }

    const Highlight highlight(query);
    std::map<const DateEntries*, std::unique_ptr<reader::EntryJson>> writers;
    std::string body = "{\"entry\":\"" + CursorText(target) + "\",\"index\":";
    body += std::to_string(before) + ",\"entries\":[";
    for (size_t i = 0; i < shown.size(); ++i) {
        const Place& place = shown[i];
        auto& writer = writers[place.day.get()];
        if (!writer) {
            reader::Presentation how = everything.HowShown();
            how.dayFiles = &place.day->dayFiles;
            writer = std::make_unique<reader::EntryJson>(std::move(how));
        }
        const reader::Entry& entry = place.day->entries[place.index];
        std::string& json = writer->Of(entry);
        highlight.Mark(entry, &json);
        json.pop_back();
        json += ",\"at\":\"" + CursorText({place.date, place.index}) + "\"}";
        if (i > 0) body += ',';
        body += json;
    }
    body += "],\"errors\":" + Dump(FolderErrors(setup_.folders)) + '}';
    response.set_content(body, "application/json");
}

void ViewerApi::SendEntries(const ViewQuery& query, httplib::Response& response) {
    if (query.format == EntryFormat::kJson && query.newest) {
        SendNewest(query, response);
    } else if (query.format == EntryFormat::kJson) {
        SendPage(query, response);
    } else {
        SendDownload(query, response);
    }
}

void ViewerApi::SendFollow(const ViewQuery& query, httplib::Response& response) {
    // Nothing to follow is said as such, not as a fault of the server.
    for (const reader::FolderSpec& folder : setup_.folders) {
        DIR* directory = opendir(folder.logDirectory.c_str());
        if (directory != nullptr) {
            closedir(directory);
            continue;
        }
        const int error = errno;
        SendError(
            response, error == ENOENT || error == ENOTDIR ? 404 : 403,
            "the log folder " + folder.label + " cannot be followed: " + std::strerror(error));
        return;
    }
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
        std::vector<std::string> parameters;
        void (ViewerApi::*send)(const ViewQuery&, httplib::Response&);
    };
    const Route routes[] = {
        {"/api/info", {}, &ViewerApi::SendInfo},
        {"/api/entries", With(kFilterParameters, {"cursor", "limit", "format", "newest"}),
         &ViewerApi::SendEntries},
        {"/api/histogram", With(kFilterParameters, {"bucket"}), &ViewerApi::SendHistogram},
        {"/api/modules", {"since", "until", "folder"}, &ViewerApi::SendModules},
        {"/api/context", With(kFilterParameters, {"cursor", "entry"}), &ViewerApi::SendContext},
        {"/api/follow",
         {"since", "level", "module", "grep", "icase", "exclude", "folder"},
         &ViewerApi::SendFollow},
    };
    for (const Route& route : routes) {
        server.Get(
            route.path,
            Guarded([this, route](const httplib::Request& request, httplib::Response& response) {
                (this->*route.send)(ParseViewQuery(request.params, route.parameters, setup_.now()),
                                    response);
            }));
    }

    server.Get(R"(/[^/]*)", [](const httplib::Request& request, httplib::Response& response) {
        const WebFile* file = FindWebFile(request.path);
        if (file == nullptr) {
            SendError(response, 404, "no such page: " + request.path);
            return;
        }
        response.set_header("Cache-Control", "no-cache");
        response.set_content(file->content.data(), file->content.size(),
                             std::string(file->contentType));
    });
}

}  // namespace logpi::viewer
