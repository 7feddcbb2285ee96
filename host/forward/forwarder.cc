#include "host/forward/forwarder.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "host/forward/cursor.h"
#include "host/forward/entry_fields.h"
#include "host/forward/manifest_message.h"
#include "host/forward/manifest_schedule.h"
#include "host/forward/device_facts.h"
#include "host/forward/syslog_message.h"
#include "host/forward/watched_folder.h"
#include "host/reader/module_names.h"
#include "host/reader/read_only_env.h"
#include "host/reader/time_text.h"
#include "search/log_directory.h"

namespace logpi::forward {
namespace {

// The messages in flight never hold more bytes than about this, however long their lines.
constexpr size_t kWindowBytes = 1 << 20;
constexpr int kConnectMilliseconds = 5000;
// Acknowledged messages wait this long without news from the collector for
// their cursor to be saved, if they are not enough to save it before.
constexpr int kSaveQuietMilliseconds = 5;
// How often the folder is looked at when no change was announced.
constexpr int kPollMilliseconds = 1000;
// How often the device's facts (its zone, its module names) are looked at again.
constexpr int64_t kFactsSeconds = 60;

void WriteToStandardError(const std::string& message) {
    std::fprintf(stderr, "logcore forward: %s\n", message.c_str());
    std::fflush(stderr);
}

class Forwarder {
  public:
    Forwarder(const ForwardSettings& settings, Env& env)
        : settings_(settings),
          env_(env),
          reading_(env),
          modules_(reader::DirectoryNaming(settings.modules)),
          acknowledged_(DayFileBefore),
          manifests_(settings.manifestEvery) {}

    int ForwardUntilStopped() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        signals_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signals_ < 0) {
            WriteToStandardError(std::string("cannot wait for signals: ") + std::strerror(errno));
            return 1;
        }
        const int status = Loop();
        close(signals_);
        return status;
    }

  private:
    // The messages in flight, and where their day file stands once each is acknowledged.
    struct Sent {
        SentFile file;
        uint64_t generation;
        bool removed;  // the file leaves the record
        bool gap;
        bool manifest = false;  // says what a file holds, and moves nothing
        bool fact = false;  // the device's facts: no cursor moves
    };
    // Each day file as the collector acknowledged it, and of which generation
    // of the folder's record.
    struct Record {
        SentFile file;
        uint64_t generation;
    };

    bool StopRequested() {
        signalfd_siginfo info;
        if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            stop_ = true;
        }
        return stop_;
    }

    // Waits up to `milliseconds` for a stop signal or, with `folder`, news of
    // it, which the next read takes in.
    void Wait(int milliseconds, bool folder) {
        const int news = folder_ != nullptr ? folder_->descriptor() : -1;
        pollfd fds[2] = {{signals_, POLLIN, 0}, {news, POLLIN, 0}};
        const nfds_t count = folder && news >= 0 ? 2 : 1;
        while (poll(fds, count, milliseconds) < 0 && errno == EINTR) {
        }
        StopRequested();
    }

    // The window slides: a message goes as soon as one before it is acknowledged
    // and the cursor after that one saved. At most --window messages are in
    // flight or acknowledged with their cursor unsaved, together: a crash
    // sends no more than those again.
    int Loop() {
        if (!TakeUpCursor()) return 1;
        while (!StopRequested()) {
            // A save that failed is tried again once nothing is in flight.
            if (unsaved_ && SaveDue() && !(saveFailureNoted_ && queued_ > 0) && !Save() &&
                queued_ == 0) {
                Wait(kPollMilliseconds, false);
                continue;
            }
            bool refused = false;
            if (!client_.connected() && !Connect(&refused)) {
                if (refused) return 1;
                continue;
            }
            OfferFacts();
            if (!dry_ && !saveFailureNoted_ && messages_.size() == queued_ && Room() > 0 &&
                bytes_ < kWindowBytes) {
                ReadMore();
                // A day file seen or gone is recorded at once, acknowledged or
                // not: one removed later, unsent, is then a gap after a crash too.
                if (folder_->Files().size() != saved_.files.size()) Save();
            }
            if (!saveFailureNoted_) QueueManifests();
            QueueNew();
            if (queued_ == 0) {
                if (unsaved_) continue;
                Wait(kPollMilliseconds, true);
                dry_ = false;
                continue;
            }
            std::string error;
            if (!Exchange(&error)) {
                if (stop_) break;
                WriteToStandardError("lost the collector: " + error + "; retrying");
                lostNoted_ = true;
                // A collector that takes the session but not the window is not
                // asked again at once.
                WaitToRetry();
            }
        }
        return Finish();
    }

    // Stands where the state file says, or before the first entry without
    // one; false when forwarding cannot begin (said on standard error).
    bool TakeUpCursor() {
        std::string error;
        ForwardState state;
        switch (LoadState(settings_.stateFile, &state, &error, env_)) {
            case LoadResult::kLoaded:
                saved_ = state;
                haveSaved_ = true;
                break;
            case LoadResult::kMissing:
                break;
            case LoadResult::kDamaged:
            case LoadResult::kUnreadable:
                WriteToStandardError(error);
                return false;
        }
        folder_ = std::make_unique<WatchedFolder>(reading_, settings_.logDirectory, modules_,
                                                  SearchFilter{settings_.since, INT32_MAX, 0},
                                                  WriteToStandardError);
        if (!folder_->Start(state, &error)) {
            WriteToStandardError(error);
            return false;
        }
        for (const SentFile& file : folder_->Files()) acknowledged_[file.dayFile] = {file, 0};
        facts_ = ReadDeviceFacts(settings_.logDirectory);
        factsReadAt_ = env_.Now();
        acknowledgedAt_ = state.acknowledgedAt;
        reconnects_ = state.reconnects;
        gaps_ = state.gaps;
        return true;
    }

    // Opens a session; false when none could be opened, after waiting to
    // retry, or with `refused` when the collector's TLS refuses this device,
    // which no retry mends.
    bool Connect(bool* refused) {
        std::string error;
        const ConnectResult result =
            client_.Connect(settings_.collector, kConnectMilliseconds, &error);
        queued_ = 0;
        if (result != ConnectResult::kOpen) {
            if (result == ConnectResult::kRefused) {
                WriteToStandardError("refused: " + error);
                *refused = true;
                return false;
            }
            if (!lostNoted_) {
                WriteToStandardError(
                    (everConnected_ ? "lost the collector: " : "cannot reach the collector: ") +
                    error + "; retrying");
                lostNoted_ = true;
            }
            WaitToRetry();
            return false;
        }
        if (lostNoted_) {
            WriteToStandardError(everConnected_ ? "regained the collector"
                                                : "reached the collector");
        }
        if (everConnected_) ++reconnects_;
        everConnected_ = true;
        // A collector that lost the tree, or a new one, learns them again.
        factsDue_ = true;
        lostNoted_ = false;
        return true;
    }

    // The device's facts go at each session's start and when they change,
    // beside the entries, in the window as they are.
    void OfferFacts() {
        const int64_t now = env_.Now();
        if (now - factsReadAt_ >= kFactsSeconds || now < factsReadAt_) {
            const DeviceFacts read = ReadDeviceFacts(settings_.logDirectory);
            if (read != facts_) factsDue_ = true;
            facts_ = read;
            factsReadAt_ = now;
        }
        if (!factsDue_ || Room() == 0) return;
        factsDue_ = false;
        window_.push_back({SentFile{}, 0, false, false, false, true});
        messages_.push_back(FactsMessage(settings_.device, now, facts_));
        bytes_ += messages_.back().size();
    }

    void WaitToRetry() {
        Wait(retry_, false);
        retry_ = NextRetryMilliseconds(retry_);
    }

    // Reads up to `max` messages more, of about `maxBytes`; what happened to
    // the folder on the way is told as it is met, and a gap is a message of its own.
    void Fill(size_t max, size_t maxBytes) {
        const size_t before = window_.size();
        std::vector<FolderItem> items;
        // A read may meet only what happened to the folder: the next one goes on.
        do {
            items.clear();
            folder_->Read(max, maxBytes, &items);
            Take(items);
        } while (window_.size() == before && !items.empty());
    }

    void Take(const std::vector<FolderItem>& items) {
        for (const FolderItem& item : items) {
            switch (item.kind) {
                case FolderItem::Kind::kEntry:
                    window_.push_back({item.after, item.generation, false, false});
                    messages_.push_back(EntryMessage(
                        settings_.device, EntryFieldsOf(item, item.after.dayFile.substr(0, 8))));
                    break;
                case FolderItem::Kind::kReplaced:
                case FolderItem::Kind::kTruncated:
                    NoteStartedAgain(item);
                    // What was acknowledged of the old file says nothing of the new one.
                    acknowledged_[item.after.dayFile] = {item.after, item.generation};
                    unsaved_ = true;
                    if (item.to > item.from) Gap(item, " was rewritten before it was forwarded");
                    break;
                case FolderItem::Kind::kGap:
                    Gap(item, " was removed before it was forwarded");
                    break;
                case FolderItem::Kind::kLongLine:
                    // Told on standard error by the folder, as it meets the line.
                    window_.push_back({item.after, item.generation, false, true});
                    messages_.push_back(LongLineMessage(
                        settings_.device, env_.Now(), item.after.dayFile,
                        item.after.dayFile.substr(0, 8), item.from, item.to, reader::kLongestLine));
                    break;
            }
        }
    }

    void Gap(const FolderItem& item, const char* what) {
        const std::string& name = item.after.dayFile;
        WriteToStandardError("gap: " + settings_.logDirectory + name + what + "; bytes " +
                             std::to_string(item.from) + " to " + std::to_string(item.to) +
                             " are lost");
        window_.push_back({item.after, item.generation, item.removed, true});
        messages_.push_back(GapMessage(settings_.device, env_.Now(), name, name.substr(0, 8),
                                       item.from, item.to));
    }

    // A day file replaced or truncated, which is forwarded from its start.
    void NoteStartedAgain(const FolderItem& item) {
        const bool replaced = item.kind == FolderItem::Kind::kReplaced;
        std::string note = settings_.logDirectory + item.after.dayFile;
        if (item.resumed) {
            note += replaced ? " was replaced since it was last forwarded; forwarding it from "
                               "its start"
                             : " was truncated or rewritten since it was last forwarded; "
                               "forwarding it from its start";
        } else {
            note += replaced ? " was replaced; forwarding the new file from its start"
                             : " was truncated; forwarding it again from its start";
        }
        WriteToStandardError(note);
    }

    // The manifests due, after the entries read so far: acknowledged, they
    // tell the centre what it must hold. Looked at once a second, and when
    // a read finds nothing new.
    void QueueManifests() {
        const int64_t now = env_.Now();
        if (now == manifestsCheckedAt_ && (!dry_ || dryChecked_)) return;
        manifestsCheckedAt_ = now;
        dryChecked_ = dry_;
        const std::vector<SentFile> files = folder_->Files();
        for (const size_t i : manifests_.Due(files, LocalDate(now), now, dry_)) {
            // Within the window, as every message: one left out now is due again.
            if (Room() == 0) break;
            const SentFile& file = files[i];
            const std::string fid = FileIdentity(file.inode, file.version);
            ManifestFields fields;
            fields.day = std::string_view(file.dayFile).substr(0, 8);
            fields.file = fid;
            fields.name = file.dayFile;
            fields.entries = file.tally->entries;
            fields.bytes = file.offset;
            fields.skipped = file.tally->skipped;
            fields.hash = file.tally->hash;
            window_.push_back({file, 0, false, false, true});
            messages_.push_back(ManifestMessage(settings_.device, now, fields));
            bytes_ += messages_.back().size();
            manifests_.Sent(file, now);
        }
    }

    static std::string LocalDate(int64_t now) { return reader::ClockText(now, "%Y%m%d", false); }


    // How many more messages may go: --window, less those in flight or
    // acknowledged and unsaved.
    size_t Room() const {
        const size_t taken = messages_.size() + unsavedCount_;
        return taken < settings_.window ? settings_.window - taken : 0;
    }

    void ReadMore() {
        const size_t before = messages_.size();
        Fill(Room(), kWindowBytes - std::min(kWindowBytes, bytes_));
        for (size_t i = before; i < messages_.size(); ++i) bytes_ += messages_[i].size();
        dry_ = messages_.size() == before;
    }

    // Hands the messages read and not yet sent on this connection to it.
    void QueueNew() {
        for (; queued_ < messages_.size(); ++queued_) client_.Queue(messages_[queued_]);
    }

    // Sends and takes in answers until something happens: acknowledgements,
    // a stop, news of the folder when there is room for more, or a quiet spell
    // that lets the cursor be saved. False when the connection was lost.
    bool Exchange(std::string* error) {
        const bool room = Room() > 0 && !saveFailureNoted_;
        const int folder = room && dry_ ? folder_->descriptor() : -1;
        const int waitMs =
            unsaved_ && !saveFailureNoted_ ? kSaveQuietMilliseconds : kPollMilliseconds;
        bool woken = false;
        const auto began = std::chrono::steady_clock::now();
        const bool kept = client_.Exchange(waitMs, {signals_, folder}, &woken, error);
        const size_t count = client_.TakeAcknowledged();
        Acknowledged(count);
        if (woken || (room && count == 0)) dry_ = false;
        if (unsaved_ && count == 0 && !woken &&
            std::chrono::steady_clock::now() - began >=
                std::chrono::milliseconds(kSaveQuietMilliseconds)) {
            quiet_ = true;
        }
        if (!kept) {
            queued_ = 0;
            Save();
        }
        return kept;
    }

    // The first `count` messages in flight are acknowledged.
    void Acknowledged(size_t count) {
        if (count == 0) return;
        for (size_t i = 0; i < count; ++i) {
            Apply(window_[i]);
            bytes_ -= messages_[i].size();
        }
        acknowledgedAt_ = env_.Now();
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(count));
        messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(count));
        queued_ -= count;
        unsavedCount_ += count;
        unsaved_ = true;
        retry_ = kFirstRetryMilliseconds;
    }

    // After a stop, the messages in flight may still be acknowledged.
    void Grace() {
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMilliseconds);
        std::string error;
        bool woken = false;
        while (client_.connected() && queued_ > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            client_.Exchange(static_cast<int>(left), {}, &woken, &error);
            Acknowledged(client_.TakeAcknowledged());
        }
    }

    // A save is a sync of the disk: one for many acknowledgements, as soon as
    // half the window waits for it, nothing is in flight, or the collector
    // is quiet for a moment.
    bool SaveDue() const {
        return unsavedCount_ >= std::max<size_t>(1, settings_.window / 2) || queued_ == 0 ||
               quiet_ || stop_;
    }

    void Apply(const Sent& sent) {
        if (sent.manifest) return;
        if (sent.fact) return;
        if (sent.gap) ++gaps_;
        const auto known = acknowledged_.find(sent.file.dayFile);
        if (known != acknowledged_.end() && known->second.generation > sent.generation) return;
        if (sent.removed) {
            if (known != acknowledged_.end()) acknowledged_.erase(known);
            return;
        }
        acknowledged_[sent.file.dayFile] = {sent.file, sent.generation};
    }

    // What the state file is to hold: each day file as acknowledged, with
    // the size last seen of it, and those not yet sent at all; a file gone
    // from the folder once nothing of it is in flight is left out.
    ForwardState StateNow() const {
        ForwardState state;
        state.acknowledgedAt = acknowledgedAt_;
        state.reconnects = reconnects_;
        state.gaps = gaps_;
        std::set<std::string> inFlight;
        for (const Sent& sent : window_) {
            if (!sent.fact) inFlight.insert(sent.file.dayFile);
        }
        const std::vector<SentFile> read = folder_->Files();
        std::map<std::string, const SentFile*> seen;
        for (const SentFile& file : read) seen[file.dayFile] = &file;
        for (const auto& [name, acknowledged] : acknowledged_) {
            const auto it = seen.find(name);
            if (it == seen.end() && inFlight.count(name) == 0) continue;
            SentFile file = acknowledged.file;
            if (it != seen.end() && it->second->inode == file.inode) {
                file.size = std::max(file.size, it->second->size);
            }
            state.files.push_back(file);
        }
        for (const SentFile& file : read) {
            if (acknowledged_.count(file.dayFile) > 0) continue;
            state.files.push_back(
                SentFile{file.dayFile, file.inode, file.size, 0, kEmptyHash, file.version,
                         Tally{}});
        }
        std::sort(state.files.begin(), state.files.end(), [](const SentFile& a, const SentFile& b) {
            return DayFileBefore(a.dayFile, b.dayFile);
        });
        return state;
    }

    bool Save() {
        const ForwardState state = StateNow();
        if (!haveSaved_ || !(state == saved_)) {
            std::string error;
            if (!SaveState(settings_.stateFile, state, &error, env_)) {
                if (!saveFailureNoted_) {
                    WriteToStandardError(error +
                                         "; nothing more is forwarded until it can be saved");
                    saveFailureNoted_ = true;
                }
                return false;
            }
            if (saveFailureNoted_) WriteToStandardError("the state file is saved again");
            saveFailureNoted_ = false;
            saved_ = state;
            haveSaved_ = true;
        }
        unsaved_ = false;
        unsavedCount_ = 0;
        quiet_ = false;
        return true;
    }

    int Finish() {
        Grace();
        client_.Close(1000);
        // With nothing in flight, what was read is sent: lines that are no
        // entries count too.
        if (window_.empty() && folder_ != nullptr) {
            for (const SentFile& file : folder_->Files()) {
                const auto known = acknowledged_.find(file.dayFile);
                if (known == acknowledged_.end() || known->second.file != file) {
                    acknowledged_[file.dayFile] = {file, UINT64_MAX};
                }
            }
        }
        if (folder_ != nullptr && !Save()) {
            WriteToStandardError(
                "stopped with the state file unsaved: at most the last window is sent again");
            return 1;
        }
        return 0;
    }

    const ForwardSettings& settings_;
    Env& env_;
    reader::ReadOnlyEnv reading_;
    const ModuleDirectory modules_;
    std::unique_ptr<WatchedFolder> folder_;
    RelpClient client_;
    int signals_ = -1;
    bool stop_ = false;
    // The messages read and not yet acknowledged, and where forwarding stands
    // once each is; the first `queued_` are sent on this connection.
    std::deque<Sent> window_;
    std::deque<std::string> messages_;
    size_t queued_ = 0;
    size_t bytes_ = 0;  // of `messages_`
    // Whether the last read found nothing new: the next waits for news.
    bool dry_ = false;
    // Acknowledged since the last save, and whether the collector then fell quiet.
    size_t unsavedCount_ = 0;
    bool quiet_ = false;
    std::map<std::string, Record, bool (*)(const std::string&, const std::string&)>
        acknowledged_;
    int64_t acknowledgedAt_ = 0;
    uint64_t reconnects_ = 0, gaps_ = 0;
    ForwardState saved_;
    bool haveSaved_ = false;
    int retry_ = kFirstRetryMilliseconds;
    DeviceFacts facts_;
    int64_t factsReadAt_ = 0;
    bool factsDue_ = true;
    bool everConnected_ = false;
    bool lostNoted_ = false;
    bool unsaved_ = false;
    bool saveFailureNoted_ = false;
    ManifestSchedule manifests_;
    int64_t manifestsCheckedAt_ = INT64_MIN;
    bool dryChecked_ = false;
};

}  // namespace

int NextRetryMilliseconds(int previous) {
    return std::clamp(previous * 2, kFirstRetryMilliseconds, kLastRetryMilliseconds);
}

std::string LogDirectoryOfWorkingDirectory(const std::string& workingDirectory) {
    reader::ReadOnlyEnv env;
    return LogDirectoryOf(env, workingDirectory);
}

int Forward(const ForwardSettings& settings, Env& env) {
    return Forwarder(settings, env).ForwardUntilStopped();
}

}  // namespace logpi::forward
