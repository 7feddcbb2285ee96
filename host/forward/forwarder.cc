#include "host/forward/forwarder.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "host/forward/cursor.h"
#include "host/forward/entry_source.h"
#include "host/forward/syslog_message.h"

namespace logpi::forward {
namespace {

// A window never holds more message bytes than this, however long its lines.
constexpr size_t kWindowBytes = 1 << 20;
constexpr int kConnectMilliseconds = 5000;
constexpr int kAnswerMilliseconds = 30000;
// How often the folder is looked at when no change was announced.
constexpr int kPollMilliseconds = 1000;

void Say(const std::string& message) {
    std::fprintf(stderr, "logcore forward: %s\n", message.c_str());
    std::fflush(stderr);
}

class Run {
  public:
    explicit Run(const ForwardSettings& settings)
        : settings_(settings), source_(settings.logDirectory, settings.modules, settings.since, Say) {}

    int Go() {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        sigprocmask(SIG_BLOCK, &stops, nullptr);
        signals_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signals_ < 0) {
            Say(std::string("cannot wait for signals: ") + std::strerror(errno));
            return 1;
        }
        const int status = Loop();
        close(signals_);
        return status;
    }

  private:
    bool StopRequested() {
        signalfd_siginfo info;
        if (read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            stop_ = true;
        }
        return stop_;
    }

    // Waits up to `milliseconds` for a stop signal or, with `folder`, a change of it.
    void Wait(int milliseconds, bool folder) {
        pollfd fds[2] = {{signals_, POLLIN, 0}, {source_.descriptor(), POLLIN, 0}};
        const nfds_t count = folder && source_.descriptor() >= 0 ? 2 : 1;
        while (poll(fds, count, milliseconds) < 0 && errno == EINTR) {
        }
        if (count == 2 && (fds[1].revents & POLLIN) != 0) source_.Drain();
        StopRequested();
    }

    int Loop() {
        std::string error;
        std::optional<Cursor> cursor;
        switch (LoadCursor(settings_.stateFile, &saved_, &error)) {
            case LoadResult::kLoaded:
                cursor = saved_;
                haveSaved_ = true;
                break;
            case LoadResult::kMissing:
                break;
            case LoadResult::kDamaged:
            case LoadResult::kUnreadable:
                Say(error);
                return 1;
        }
        if (!source_.Start(cursor, &error)) {
            Say(error);
            return 1;
        }
        int retry = kFirstRetryMilliseconds;
        bool everConnected = false;
        bool lostNoted = false;
        while (!StopRequested()) {
            if (unsaved_) {
                if (!Save()) {
                    Wait(kPollMilliseconds, false);
                    continue;
                }
            }
            if (!client_.connected()) {
                if (!client_.Connect(settings_.collector, kConnectMilliseconds, &error)) {
                    if (settings_.collector.tls && IsTlsRefusal(error)) {
                        Say("refused: " + error);
                        return 1;
                    }
                    if (!lostNoted) {
                        Say((everConnected ? "lost the collector: " : "cannot reach the collector: ") +
                            error + "; retrying");
                        lostNoted = true;
                    }
                    Wait(retry, false);
                    retry = NextRetryMilliseconds(retry);
                    continue;
                }
                if (lostNoted) Say(everConnected ? "regained the collector" : "reached the collector");
                everConnected = true;
                lostNoted = false;
            }
            if (window_.empty()) {
                Fill();
                if (window_.empty()) {
                    Wait(kPollMilliseconds, true);
                    continue;
                }
            }
            if (!Send(&error)) {
                if (stop_) break;
                Say("lost the collector: " + error + "; retrying");
                lostNoted = true;
                // A collector that takes the session but not the window is not
                // asked again at once.
                Wait(retry, false);
                retry = NextRetryMilliseconds(retry);
                continue;
            }
            retry = kFirstRetryMilliseconds;
        }
        return Finish();
    }

    static bool IsTlsRefusal(const std::string& error) {
        return error.find("certificate") != std::string::npos ||
               error.find("TLS") != std::string::npos;
    }

    void Fill() {
        source_.Read(settings_.window, kWindowBytes, &window_);
        messages_.clear();
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (const SourceItem& item : window_) {
            if (item.kind == SourceItem::Kind::kGap) {
                messages_.push_back(GapMessage(settings_.device, now, item.gapFile, item.day,
                                               item.gapFrom, item.gapTo));
                continue;
            }
            EntryFields fields;
            fields.day = item.day;
            fields.hour = item.hour;
            fields.minute = item.minute;
            fields.second = item.second;
            fields.level = item.level;
            fields.moduleId = item.moduleId;
            fields.moduleName = item.moduleName;
            fields.time = item.time;
            fields.offset = item.after.offset;
            fields.text = item.text;
            messages_.push_back(EntryMessage(settings_.device, fields));
        }
    }

    // Sends the window and waits for it to be acknowledged; then the cursor
    // stands after it. False when the connection was lost or a stop came.
    bool Send(std::string* error) {
        if (!client_.SendBatch(messages_, error)) return false;
        bool whole = client_.AwaitAnswers(kAnswerMilliseconds, signals_, error);
        if (!whole && client_.connected() && error->empty()) {
            // A stop signal: the window in flight may still be acknowledged.
            stop_ = true;
            whole = client_.AwaitAnswers(kGraceMilliseconds, -1, error);
        }
        Acknowledged(client_.acknowledgedPrefix());
        if (!whole) client_.Drop();
        return whole;
    }

    // The first `count` messages of the window are acknowledged.
    void Acknowledged(size_t count) {
        if (count == 0) return;
        pending_ = window_[count - 1].after;
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(count));
        messages_.erase(messages_.begin(), messages_.begin() + static_cast<std::ptrdiff_t>(count));
        unsaved_ = true;
        Save();
    }

    bool Save() {
        if (!unsaved_) return true;
        std::string error;
        if (!SaveCursor(settings_.stateFile, pending_, &error)) {
            if (!saveFailureNoted_) {
                Say(error + "; nothing more is forwarded until it can be saved");
                saveFailureNoted_ = true;
            }
            return false;
        }
        if (saveFailureNoted_) Say("the state file is saved again");
        saveFailureNoted_ = false;
        saved_ = pending_;
        haveSaved_ = true;
        unsaved_ = false;
        return true;
    }

    int Finish() {
        client_.Close(1000);
        if (!unsaved_) {
            // A cursor that moved past lines that are no entries is worth keeping too.
            const std::optional<Cursor> here = source_.Position();
            if (window_.empty() && here && (!haveSaved_ || *here != saved_)) {
                pending_ = *here;
                unsaved_ = true;
            }
        }
        if (!Save()) {
            Say("stopped with the state file unsaved: at most the last window is sent again");
            return 1;
        }
        return 0;
    }

    const ForwardSettings& settings_;
    EntrySource source_;
    RelpClient client_;
    int signals_ = -1;
    bool stop_ = false;
    std::vector<SourceItem> window_;
    std::vector<std::string> messages_;
    Cursor saved_, pending_;
    bool haveSaved_ = false;
    bool unsaved_ = false;
    bool saveFailureNoted_ = false;
};

}  // namespace

int NextRetryMilliseconds(int previous) {
    return std::clamp(previous * 2, kFirstRetryMilliseconds, kLastRetryMilliseconds);
}

int Forward(const ForwardSettings& settings) { return Run(settings).Go(); }

}  // namespace logpi::forward
