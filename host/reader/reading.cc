#include "host/reader/reading.h"

#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "host/reader/command_error.h"
#include "host/reader/output_stream.h"
#include "host/reader/work_pool.h"

namespace logpi::reader {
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

}  // namespace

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

namespace {

// Ranks notes newest first: by time, then later files, then later lines.
bool Newer(const DateIndex::Line& a, const DateIndex::Line& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.file != b.file) return a.file > b.file;
    return a.offset > b.offset;
}

// Appends the notes of a part of a date to those of the parts before it,
// and lets the part's room go. The first of `parts` parts makes room for
// as many lines in each: parts are of about the same bytes, and a day grown
// by doubling would be held one and a half times at its last step. Room
// never filled is never touched.
void AppendPart(DateIndex& index, DateIndex& part, size_t parts) {
    if (index.files.empty() && index.lines.empty()) {
        index = std::move(part);
        constexpr size_t kMostReserved = size_t{1} << 22;
        if (parts > 1 && index.lines.size() < kMostReserved / parts) {
            index.lines.reserve(index.lines.size() * parts + index.lines.size() / 2);
        }
        return;
    }
    // The copies hold for the whole only when every part has its own.
    if (index.copied != nullptr && part.copied != nullptr) {
        for (OutputText& piece : part.copied->pieces) index.copied->pieces.push_back(std::move(piece));
        part.copied->pieces.clear();
        index.copied->taken += part.copied->taken;
        index.copied->used += part.copied->used;
        part.copied->taken = 0;
    } else {
        index.copied.reset();
    }
    // A file in several parts is one file of the date; its parts come one
    // after another.
    std::vector<uint32_t> fileOf(part.files.size());
    for (size_t f = 0; f < part.files.size(); ++f) {
        if (index.files.empty() || index.files.back().dayFile != part.files[f].dayFile) {
            index.files.push_back(part.files[f]);
        }
        fileOf[f] = static_cast<uint32_t>(index.files.size() - 1);
    }
    for (DateIndex::Line line : part.lines) {
        line.file = fileOf[line.file] & (DateIndex::kMostFiles - 1);
        index.lines.push_back(line);
    }
    part = DateIndex();
}

// Puts the joined notes of a date in the order shown: by time (newest first
// with `reverse`), only the newest `newest` with a count.
void FinishJoin(DateIndex& index, size_t newest, bool reverse) {
    if (newest != 0 && index.lines.size() > newest) {
        std::nth_element(index.lines.begin(), index.lines.begin() + newest - 1, index.lines.end(),
                         Newer);
        index.lines.resize(newest);
        index.lines.shrink_to_fit();
    }
    if (!SortInTimeOrder(index) || reverse) index.copied.reset();
    if (reverse) std::reverse(index.lines.begin(), index.lines.end());
}

// The notes of one date being made, part by part, on a pool or at once. The
// part noted last joins them on its own thread: the thread that takes the
// date, the one writing the output, finds them ready.
class DateNotes {
  public:
    // Starts noting the matching lines of `date` (with `newest`, only the
    // newest that many), in the order shown: on `pool` under `key`, or here
    // and now without one. With `keepForFollowing` the date is read whole,
    // its newest files kept open. With `copies` (and no `newest`) the lines
    // are copied as they are noted, while its room lasts.
    DateNotes(LogReader& reader, const EntryFilter& filter, const std::string& date,
              uint64_t partBytes, size_t newest, bool reverse, bool keepForFollowing,
              WorkPool* pool, uint64_t key, CopyRoom* copies = nullptr) {
        ReadLimits limits;
        limits.filter = &filter;
        limits.newest = newest;
        std::vector<std::function<void(ReadLimits&)>> parts;
        if (keepForFollowing) {
            parts.push_back([&reader, date](ReadLimits& noting) {
                EntryList unused;
                reader.ReadDate(date, &unused, true, noting);
            });
        } else {
            // Parts are for the pool's threads; alone, a file is noted whole
            // and its notes need no merge.
            const uint64_t bytes = pool != nullptr ? partBytes : UINT64_MAX;
            for (const LogReader::FilePart& part : reader.PartsOf(date, bytes)) {
                parts.push_back(
                    [&reader, part](ReadLimits& noting) { reader.NotePart(part, noting); });
            }
        }
        const auto noting =
            std::make_shared<Noting>(parts.size(), newest, reverse);
        joined_ = noting->joined.get_future();
        const auto copiesGivenUp = std::make_shared<std::atomic<bool>>(false);
        for (size_t p = 0; p < parts.size(); ++p) {
            auto task = [noting, p, limits, copies, copiesGivenUp,
                         note = std::move(parts[p])]() mutable {
                DateIndex index;
                limits.index = &index;
                if (copies != nullptr && limits.newest == 0 && !copiesGivenUp->load()) {
                    index.copied = std::make_unique<CopiedLines>(*copies, copiesGivenUp);
                }
                try {
                    note(limits);
                } catch (...) {
                    noting->Failed(std::current_exception());
                }
                noting->Noted(p, std::move(index));
            };
            if (pool != nullptr) {
                pool->Run(key, std::move(task));
            } else {
                task();
            }
        }
    }

    DateIndex Take() { return joined_.get(); }

  private:
    struct Noting {
        Noting(size_t count, size_t newestOnly, bool newestFirst)
            : parts(count), ready(count), left(count), newest(newestOnly), reverse(newestFirst) {
            if (count == 0) joined.set_value(DateIndex());
        }
        void Failed(std::exception_ptr error) {
            const std::lock_guard<std::mutex> lock(guard);
            if (!failure) failure = std::move(error);
        }
        // Each part joins the notes as soon as those before it are in, so
        // that a large day is not held twice: as parts and as one.
        void Noted(size_t part, DateIndex index) {
            {
                const std::lock_guard<std::mutex> lock(guard);
                parts[part] = std::move(index);
                ready[part] = true;
                for (; next < parts.size() && ready[next]; ++next) AppendPart(joinedSoFar, parts[next], parts.size());
                if (--left > 0) return;
            }
            if (failure) {
                joined.set_exception(failure);
                return;
            }
            try {
                FinishJoin(joinedSoFar, newest, reverse);
                joined.set_value(std::move(joinedSoFar));
            } catch (...) {
                joined.set_exception(std::current_exception());
            }
        }

        std::mutex guard;
        std::vector<DateIndex> parts;
        std::vector<bool> ready;
        size_t next = 0;
        DateIndex joinedSoFar;
        size_t left;
        std::exception_ptr failure;
        const size_t newest;
        const bool reverse;
        std::promise<DateIndex> joined;
    };

    std::future<DateIndex> joined_;
};

// A pool for `jobs` threads, none for one.
std::unique_ptr<WorkPool> PoolFor(size_t jobs) {
    return jobs > 1 ? std::make_unique<WorkPool>(jobs) : nullptr;
}

// Notes the dates in the order given, a few ahead of the one taken, each
// date's parts first in line on the pool.
class DatesAhead {
  public:
    DatesAhead(LogReader& reader, const EntryFilter& filter, std::vector<std::string> dates,
               uint64_t partBytes, bool reverse, bool keepForFollowing, WorkPool* pool,
               size_t ahead, CopyRoom* copies = nullptr)
        : reader_(reader),
          filter_(filter),
          dates_(std::move(dates)),
          partBytes_(partBytes),
          reverse_(reverse),
          keepForFollowing_(keepForFollowing),
          pool_(pool),
          ahead_(pool != nullptr ? ahead : 0),
          copies_(copies) {}

    size_t size() const { return dates_.size(); }
    // The notes of date `d`, in order: each date once, ascending.
    DateIndex Take(size_t d) {
        while (started_ <= std::min(d + ahead_, dates_.size() - 1)) {
            // Nothing can be shown before the first date is noted: every
            // thread takes a part of it (of a quarter megabyte at least, and
            // never larger than the others).
            const uint64_t bytes =
                started_ == 0 && ahead_ > 0
                    ? std::min(partBytes_, std::max<uint64_t>(partBytes_ / ahead_, 256 << 10))
                    : partBytes_;
            notes_.emplace_back(reader_, filter_, dates_[started_], bytes, 0, reverse_,
                                keepForFollowing_, pool_, started_, copies_);
            ++started_;
        }
        DateIndex index = notes_.front().Take();
        notes_.pop_front();
        return index;
    }

  private:
    LogReader& reader_;
    const EntryFilter& filter_;
    std::vector<std::string> dates_;
    uint64_t partBytes_;
    bool reverse_;
    bool keepForFollowing_;
    WorkPool* pool_;
    size_t ahead_;
    CopyRoom* copies_;
    size_t started_ = 0;
    std::deque<DateNotes> notes_;
};

// The newest `wanted` matching entries of `date`, in time order (reversed
// with `order.reverse`): only their notes are held while the date is read.
void ReadNewestOfDate(LogReader& reader, const EntryFilter& filter, const std::string& date,
                      size_t wanted, const Order& order, bool keepForFollowing, WorkPool* pool,
                      EntryList* day) {
    day->clear();
    const DateIndex index = DateNotes(reader, filter, date, order.partBytes, wanted, order.reverse,
                                      keepForFollowing, pool, 0)
                                .Take();
    Entry scratch;
    reader.ReadIndexed(index, scratch, [day](const Entry& entry) { day->push_back(entry); });
}

}  // namespace

void ReadDateInOrder(LogReader& reader, const EntryFilter& filter, const std::string& date,
                     bool reverse, bool keepForFollowing, EntryList* day) {
    day->clear();
    ReadLimits limits;
    limits.filter = &filter;
    reader.ReadDate(date, day, keepForFollowing, limits);
    SortByTime(*day, reverse);
}

void ReadInOrder(LogReader& reader, const EntryFilter& filter, const Order& order,
                 const EntrySink& sink, bool keepForFollowing) {
    std::vector<std::string> dates = reader.Dates();
    const std::unique_ptr<WorkPool> pool = PoolFor(order.jobs);
    try {
        if (!order.lines) {
            // Each date is noted on the pool, and its entries made here one at
            // a time: what is held is the notes of a few dates.
            if (order.reverse) std::reverse(dates.begin(), dates.end());
            DatesAhead notes(reader, filter, std::move(dates), order.partBytes, order.reverse,
                             keepForFollowing, pool.get(), order.jobs);
            Entry scratch;
            for (size_t d = 0; d < notes.size(); ++d) {
                reader.ReadIndexed(notes.Take(d), scratch, sink.entry);
                sink.endOfDay();
            }
            return;
        }

        // From the newest date back, each date holding no more than the count
        // still missing.
        const size_t wanted = *order.lines;
        if (wanted == 0) return;
        EntryList day;
        if (order.reverse) {
            size_t shown = 0;
            for (auto date = dates.rbegin(); date != dates.rend() && shown < wanted; ++date) {
                ReadNewestOfDate(reader, filter, *date, wanted - shown, order, keepForFollowing,
                                 pool.get(), &day);
                for (size_t i = 0; i < day.size(); ++i, ++shown) sink.entry(day[i]);
                sink.endOfDay();
            }
            return;
        }
        std::deque<EntryList> days;
        size_t held = 0;
        for (auto date = dates.rbegin(); date != dates.rend() && held < wanted; ++date) {
            ReadNewestOfDate(reader, filter, *date, wanted - held, order, keepForFollowing,
                             pool.get(), &day);
            held += day.size();
            days.push_front(std::move(day));
            day = {};
        }
        for (const EntryList& entries : days) {
            for (const Entry& entry : entries) sink.entry(entry);
            sink.endOfDay();
        }
    } catch (...) {
        // The threads still reading stop at their next line.
        reader.Stop();
        throw;
    }
}

namespace {

// About this many bytes of stored lines make a chunk, more when the lines
// come from many files: a chunk reads each file it takes lines of at least
// once.
uint64_t ChunkBytes(const DateIndex& index) {
    constexpr uint64_t kChunkBytes = 128 * 1024;
    const uint64_t files = index.files.size();
    return std::max(kChunkBytes * std::clamp<uint64_t>(files, 1, 2), uint64_t{4096} * files);
}

// Where a date's lines are cut into the chunks that are made apart.
std::vector<size_t> ChunkStarts(const DateIndex& index) {
    const uint64_t bytes = ChunkBytes(index);
    std::vector<size_t> starts;
    uint64_t filled = bytes;
    for (size_t i = 0; i < index.lines.size(); ++i) {
        if (filled >= bytes) {
            starts.push_back(i);
            filled = 0;
        }
        filled += index.lines[i].length + 1;
    }
    starts.push_back(index.lines.size());
    return starts;
}

struct ChunkLines {
    OutputText text;
    size_t entries = 0;
};

// The texts of printed chunks, kept for the chunks to come: a few buffers,
// grown once, in place of one made and freed for each chunk.
class SpareTexts {
  public:
    OutputText Take() {
        const std::lock_guard<std::mutex> lock(guard_);
        if (spare_.empty()) return OutputText();
        OutputText text = std::move(spare_.back());
        spare_.pop_back();
        return text;
    }
    void Give(OutputText&& text) {
        text.clear();
        const std::lock_guard<std::mutex> lock(guard_);
        spare_.push_back(std::move(text));
    }

  private:
    std::mutex guard_;
    std::vector<OutputText> spare_;
};

}  // namespace

namespace {

// Cuts each date's matching lines into chunks that the pool's threads turn
// into what `make` makes of them (lines of a form, counts), and hands what
// they made to `take` here, in order, and `endOfDate` after each date.
// A few dates are noted ahead while the chunks of the earliest are made: a
// few dates' notes, and the chunks of the date being taken, are what is
// held. Noting goes first on the pool, so that the next date is ready when
// its turn comes; then the chunks, earliest first. With `copies` the lines
// are copied where they are noted, and a date whose copies held is handed to
// `whole` in place of its chunks.
template <typename ChunkResult>
void MakeInOrder(LogReader& reader, const EntryFilter& filter, const Order& order,
                 bool keepForFollowing,
                 const std::function<ChunkResult(const DateIndex&, size_t, size_t)>& make,
                 const std::function<void(ChunkResult)>& take,
                 const std::function<void()>& endOfDate, CopyRoom* copies = nullptr,
                 const std::function<void(const CopiedLines&, size_t)>& whole = {}) {
    std::vector<std::string> dates = reader.Dates();
    if (order.reverse) std::reverse(dates.begin(), dates.end());
    const std::unique_ptr<WorkPool> pool = PoolFor(order.jobs);
    DatesAhead notes(reader, filter, std::move(dates), order.partBytes, order.reverse,
                     keepForFollowing, pool.get(), order.jobs, copies);
    constexpr uint64_t kChunks = uint64_t{1} << 63;
    try {
        for (size_t d = 0; d < notes.size(); ++d) {
            const auto index = std::make_shared<const DateIndex>(notes.Take(d));
            if (index->copied != nullptr) {
                whole(*index->copied, index->lines.size());
                endOfDate();
                continue;
            }
            const std::vector<size_t> starts = ChunkStarts(*index);
            // Two chunks a thread keep the threads busy; large chunks, of
            // many folders, fewer: what they make is held until its turn.
            constexpr uint64_t kBytesInFlight = 4 << 20;
            const size_t inFlight = static_cast<size_t>(
                std::clamp<uint64_t>(kBytesInFlight / ChunkBytes(*index), 1, 2 * order.jobs));
            std::deque<std::future<ChunkResult>> chunks;
            for (size_t c = 0; c + 1 < starts.size(); ++c) {
                auto chunk = [&make, index, first = starts[c], last = starts[c + 1]] {
                    return make(*index, first, last);
                };
                if (pool == nullptr) {
                    take(chunk());
                    continue;
                }
                if (chunks.size() >= inFlight) {
                    take(chunks.front().get());
                    chunks.pop_front();
                }
                chunks.push_back(pool->Run(kChunks + (uint64_t{d} << 32) + c, std::move(chunk)));
            }
            for (; !chunks.empty(); chunks.pop_front()) take(chunks.front().get());
            endOfDate();
            // The threads' heaps keep what the notes of a date grew through.
            malloc_trim(0);
        }
    } catch (...) {
        // The tasks still running stop at their next line.
        reader.Stop();
        throw;
    }
}

}  // namespace

size_t PrintInOrder(LogReader& reader, const EntryFilter& filter, const Order& order,
                    EntryPrinter& printer, bool keepForFollowing) {
    const std::unique_ptr<LineMaker> shown = printer.NewMaker();
    const bool stored = shown->ShowsStoredLines();
    const std::vector<std::string> prefixes = stored ? shown->StoredLinePrefixes() : std::vector<std::string>();
    SpareTexts spares;
    const auto make = [&reader, &printer, &spares, &prefixes, stored](
                          const DateIndex& index, size_t first, size_t last) {
        ChunkLines lines;
        lines.text = spares.Take();
        if (stored) {
            lines.entries = reader.CopyIndexed(index, first, last, lines.text, prefixes);
            return lines;
        }
        const std::unique_ptr<LineMaker> maker = printer.NewMaker();
        Entry scratch;
        reader.ReadIndexed(index, first, last, scratch, [&](const Entry& entry) {
            maker->Make(entry, lines.text);
            ++lines.entries;
        });
        return lines;
    };
    size_t printed = 0;
    const auto print = [&](ChunkLines lines) {
        printer.PrintLines(lines.text, lines.entries);
        printed += lines.entries;
        spares.Give(std::move(lines.text));
    };
    // Lines few enough to be held a while are copied from the read that finds
    // them: a date in the order of its files is then read once. Every line of
    // the folders would not fit, and is read again in runs.
    CopyRoom room(order.copyBytes);
    const bool fewLines =
        filter.Narrows() || !filter.needles().empty() || reader.filter().level > 0;
    const auto printWhole = [&](const CopiedLines& lines, size_t entries) {
        for (const OutputText& piece : lines.pieces) {
            printer.PrintLines(piece, entries);
            printed += entries;
            entries = 0;
        }
    };
    MakeInOrder<ChunkLines>(reader, filter, order, keepForFollowing, make, print,
                            [&printer] { printer.EndOfDay(); },
                            stored && prefixes.empty() && fewLines && !order.reverse ? &room
                                                                                     : nullptr,
                            printWhole);
    return printed;
}

void CountInOrder(LogReader& reader, const EntryFilter& filter, const Order& order, Stats& stats) {
    const auto count = [&reader, &stats](const DateIndex& index, size_t first, size_t last) {
        Stats counted = stats.Blank();
        Entry scratch;
        reader.ReadIndexed(index, first, last, scratch,
                           [&counted](const Entry& entry) { counted.Add(entry); });
        return counted;
    };
    MakeInOrder<Stats>(
        reader, filter, order, false, count, [&stats](Stats counted) { stats.Merge(counted); },
        [] {});
}

size_t AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<size_t>(CPU_COUNT(&set));
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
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

Follower::Follower(LogReader& reader) : reader_(reader), news_(epoll_create1(EPOLL_CLOEXEC)) {
    if (news_ < 0) throw Failure(std::string("cannot follow: ") + std::strerror(errno));
    const std::vector<FolderSpec>& folders = reader.folders();
    std::vector<std::string> unwatched;
    for (size_t i = 0; i < folders.size(); ++i) {
        auto tail = std::make_unique<FolderTail>(
            reader.env(), folders[i].logDirectory, reader.modules(i), reader.filter(),
            reader.keepsLines(),
            [&reader, i](const std::string& message) { reader.ReportFollowing(i, message); });
        tail->InZone(folders[i].zone.get());
        tail->OnPassedOver([&reader, i](const std::string& message) {
            reader.NoteFollowing(i, message, message);
        });
        // A folder the reader could not list it has reported; the tail lists it again.
        std::string unlisted;
        tail->Start(reader.FollowedPosition(i), &unlisted);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        if (!tail->watched() || epoll_ctl(news_, EPOLL_CTL_ADD, tail->descriptor(), &event) != 0) {
            const int error = tail->watched() ? errno : tail->watchError();
            unwatched.push_back("cannot follow " + folders[i].logDirectory + ": " +
                                std::strerror(error));
            // Read at every turn instead: it may come back.
            polled_.push_back(i);
        }
        tails_.push_back(std::move(tail));
    }
    // One folder that cannot be followed holds up none of the others.
    if (!polled_.empty() && polled_.size() == folders.size()) {
        close(news_);
        throw Failure(unwatched.front());
    }
    for (size_t i = 0; i < polled_.size(); ++i) reader.ReportFollowing(polled_[i], unwatched[i]);
}

Follower::~Follower() { close(news_); }

bool Follower::Wait(int milliseconds) const {
    pollfd news{news_, POLLIN, 0};
    int ready;
    while ((ready = poll(&news, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    return ready > 0 || !polled_.empty();
}

void Follower::Collect(const EntryFilter& filter, EntryList* batch) {
    batch->clear();
    std::vector<bool> ready(tails_.size(), first_);
    first_ = false;
    std::vector<epoll_event> events(std::max<size_t>(tails_.size(), 1));
    const int got = epoll_wait(news_, events.data(), static_cast<int>(events.size()), 0);
    for (int i = 0; i < got; ++i) ready[static_cast<size_t>(events[i].data.u64)] = true;
    for (size_t folder : polled_) ready[folder] = true;
    std::vector<TailItem> items;
    for (size_t folder = 0; folder < tails_.size(); ++folder) {
        if (!ready[folder]) continue;
        items.clear();
        tails_[folder]->Read(SIZE_MAX, SIZE_MAX, &items);
        for (TailItem& item : items) {
            if (item.kind == TailItem::Kind::kReplaced) {
                const std::string message = reader_.folders()[folder].logDirectory + item.dayFile +
                                            ": replaced by another file; read again from its start";
                reader_.NoteFollowing(folder, message + std::to_string(item.after.inode), message);
            }
            if (item.kind != TailItem::Kind::kEntry) continue;
            Entry& entry = item.entry;
            const auto key = std::make_tuple(folder, item.dayFile, entry.inode);
            auto number = numbers_.find(key);
            if (number == numbers_.end()) {
                number = numbers_.emplace(key, reader_.AddDayFile(folder, item.dayFile)).first;
            }
            entry.folder = static_cast<int>(folder);
            entry.dayFile = number->second;
            if (filter.Matches(entry)) batch->push_back(std::move(entry));
        }
    }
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
        while (poll(fds, 3, follower.polls() ? 1000 : -1) < 0) {
            if (errno != EINTR)
                throw Failure(std::string("cannot follow: ") + std::strerror(errno));
        }
        if (fds[1].revents != 0) return;
        if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) throw OutputClosed();
    }
}

}  // namespace logpi::reader
