#include "host/reader/reading.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <numeric>

#include "host/logcore/output.h"
#include "host/logcore/session.h"

namespace logpi::logcore {
namespace {

// Closes a file descriptor when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

void Filter(EntryList& entries, const EntryFilter& filter) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& entry) { return !filter.Matches(entry); }),
                  entries.end());
}

}  // namespace

EntryFilter::EntryFilter(std::vector<std::string> moduleNames, std::vector<uint32_t> moduleIds,
                         const std::string& pattern, bool ignoreCase)
    : names_(std::move(moduleNames)), ids_(std::move(moduleIds)) {
    if (pattern.empty()) return;
    const int status = regcomp(&pattern_, pattern.c_str(),
                               REG_EXTENDED | REG_NOSUB | (ignoreCase ? REG_ICASE : 0));
    if (status != 0) {
        char reason[256];
        regerror(status, &pattern_, reason, sizeof reason);
        throw UsageError("--grep: '" + pattern + "' is no extended regular expression: " + reason);
    }
    hasPattern_ = true;
}

EntryFilter::~EntryFilter() {
    if (hasPattern_) regfree(&pattern_);
}

bool EntryFilter::Matches(const Entry& entry) const {
    if (ceiling_ && entry.level > *ceiling_) return false;
    if (!names_.empty() || !ids_.empty()) {
        const bool named = std::any_of(names_.begin(), names_.end(), [&](const std::string& name) {
            return strcasecmp(name.c_str(), entry.module.c_str()) == 0;
        });
        const bool numbered =
            entry.moduleId && std::find(ids_.begin(), ids_.end(), *entry.moduleId) != ids_.end();
        if (!named && !numbered) return false;
    }
    return !hasPattern_ || regexec(&pattern_, entry.text.c_str(), 0, nullptr, 0) == 0;
}

namespace {

// By an order of positions, the entries then moved into place along its
// cycles: no second copy of a day is made.
template <typename List>
void SortInPlace(List& entries, bool reverse) {
    std::vector<uint32_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int64_t ta = entries[a].time, tb = entries[b].time;
        if (ta != tb) return reverse ? ta > tb : ta < tb;
        return reverse ? a > b : a < b;
    });
    // order[i] is the entry that belongs at i.
    for (uint32_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        Entry held = std::move(entries[start]);
        uint32_t at = start;
        while (order[at] != start) {
            const uint32_t from = order[at];
            entries[at] = std::move(entries[from]);
            order[at] = at;
            at = from;
        }
        entries[at] = std::move(held);
        order[at] = at;
    }
}

}  // namespace

void SortByTime(EntryList& entries, bool reverse) { SortInPlace(entries, reverse); }
void SortByTime(std::vector<Entry>& entries, bool reverse) { SortInPlace(entries, reverse); }

void ReadDateInOrder(LogReader& reader, const EntryFilter& filter, const std::string& date,
                     bool reverse, bool keepForFollowing, EntryList* day) {
    day->clear();
    reader.ReadDate(date, day, keepForFollowing);
    Filter(*day, filter);
    SortByTime(*day, reverse);
}

void ReadInOrder(LogReader& reader, const EntryFilter& filter, const Order& order,
                 const EntrySink& sink, bool keepForFollowing) {
    const std::vector<std::string> dates = reader.Dates();
    EntryList day;
    const auto readDate = [&](const std::string& date, bool reverse) {
        ReadDateInOrder(reader, filter, date, reverse, keepForFollowing, &day);
    };

    if (!order.lines) {
        const auto each = [&](const std::string& date) {
            readDate(date, order.reverse);
            for (const Entry& entry : day) sink.entry(entry);
            sink.endOfDay();
        };
        if (order.reverse) {
            std::for_each(dates.rbegin(), dates.rend(), each);
        } else {
            std::for_each(dates.begin(), dates.end(), each);
        }
        return;
    }

    const size_t wanted = *order.lines;
    if (order.reverse) {
        size_t shown = 0;
        for (auto date = dates.rbegin(); date != dates.rend() && shown < wanted; ++date) {
            readDate(*date, true);
            for (size_t i = 0; i < day.size() && shown < wanted; ++i, ++shown) sink.entry(day[i]);
            sink.endOfDay();
        }
        return;
    }
    // From the end back to the date that completes the count, then forward.
    std::deque<EntryList> days;
    size_t held = 0;
    for (auto date = dates.rbegin(); date != dates.rend() && held < wanted; ++date) {
        readDate(*date, false);
        held += day.size();
        days.push_front(std::move(day));
        day = {};
    }
    size_t skip = held > wanted ? held - wanted : 0;
    for (const EntryList& entries : days) {
        for (const Entry& entry : entries) {
            if (skip > 0) {
                --skip;
                continue;
            }
            sink.entry(entry);
        }
        sink.endOfDay();
    }
}

sigset_t StopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    return stops;
}

void BlockStopSignals() {
    const sigset_t stops = StopSignals();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

Follower::Follower(LogReader& reader)
    : reader_(reader), notify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (notify_ < 0) throw Failure(std::string("cannot follow: ") + std::strerror(errno));
    for (const std::string& directory : reader.WatchedDirectories()) {
        const int watch =
            inotify_add_watch(notify_, directory.c_str(),
                              IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF);
        if (watch < 0) {
            const int error = errno;
            close(notify_);
            throw Failure("cannot follow " + directory + ": " + std::strerror(error));
        }
        watches_.push_back(watch);
    }
    changed_.assign(watches_.size(), true);
    relist_.assign(watches_.size(), true);
}

Follower::~Follower() { close(notify_); }

void Follower::Collect(const EntryFilter& filter, EntryList* batch) {
    alignas(inotify_event) char events[16384];
    for (;;) {
        const ssize_t got = read(notify_, events, sizeof events);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto found = std::find(watches_.begin(), watches_.end(), event->wd);
            if (found == watches_.end()) continue;
            const auto i = static_cast<size_t>(found - watches_.begin());
            changed_[i] = true;
            if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) relist_[i] = true;
        }
    }
    batch->clear();
    for (size_t i = 0; i < watches_.size(); ++i) {
        if (!changed_[i]) continue;
        reader_.ReadAppended(i, relist_[i], batch);
        changed_[i] = relist_[i] = false;
    }
    Filter(*batch, filter);
    SortByTime(*batch, false);
}

void Follow(LogReader& reader, const EntryFilter& filter, const EntrySink& sink) {
    const sigset_t stops = StopSignals();
    const Descriptor signals(signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals.get() < 0) throw Failure(std::string("cannot follow: ") + std::strerror(errno));
    Follower follower(reader);
    EntryList batch;
    for (;;) {
        follower.Collect(filter, &batch);
        for (const Entry& entry : batch) sink.entry(entry);
        sink.endOfDay();
        pollfd fds[3] = {
            {follower.descriptor(), POLLIN, 0}, {signals.get(), POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
        while (poll(fds, 3, -1) < 0) {
            if (errno != EINTR)
                throw Failure(std::string("cannot follow: ") + std::strerror(errno));
        }
        if (fds[1].revents != 0) return;
        if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) throw OutputClosed();
    }
}

}  // namespace logpi::logcore
