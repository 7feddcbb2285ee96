#include "host/forward/entry_source.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <utility>

#include "base/local_calendar.h"
#include "host/reader/read_only_env.h"
#include "modules/module_directory.h"
#include "search/day_file_walk.h"
#include "search/log_directory.h"
#include "search/local_day_clock.h"
#include "search/log_line_parser.h"

namespace logpi::forward {
namespace {

// As the walk reads: a line whose line feed lies beyond one block from its
// start is passed over.
constexpr size_t kBlockBytes = DayFileScan::kBlockBytes;

LocalDayClock ClockOfName(const std::string& name) {
    auto digits = [&](size_t from, size_t length) {
        int value = 0;
        for (size_t i = from; i < from + length && i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return -1;
            value = value * 10 + (name[i] - '0');
        }
        return value;
    };
    return LocalDayClock(digits(0, 4), digits(4, 2), digits(6, 2));
}

bool Before(const std::string& a, const std::string& b) {
    const int order = CompareNamesIgnoringCase(a, b);
    return order != 0 ? order < 0 : a < b;
}

}  // namespace

std::string LogDirectoryOfWorkingDirectory(const std::string& workingDirectory) {
    reader::ReadOnlyEnv env;
    return LogDirectoryOf(env, workingDirectory);
}

struct EntrySource::State {
    std::string directory;
    int32_t since;
    std::function<void(const std::string&)> note;
    reader::ReadOnlyEnv env;
    ModuleDirectory modules;
    int notify = -1;

    // Every day file seen in a listing and not yet passed, with its size
    // when last seen: one that vanishes before it is reached is a gap.
    std::map<std::string, uint64_t, bool (*)(const std::string&, const std::string&)> known{
        Before};
    // The names of the last listing.
    std::map<std::string, uint64_t, bool (*)(const std::string&, const std::string&)> listed{
        Before};
    bool unlistableNoted = false;
    // Items found before the first Read.
    std::vector<SourceItem> queued;

    // The day file being read.
    std::string name;
    int fd = -1;
    uint64_t inode = 0;
    uint64_t size = 0;      // when last looked at
    uint64_t position = 0;  // of the next line's first byte
    bool skippingLongLine = false;
    std::optional<LocalDayClock> clock;
    std::string block;

    ~State() {
        if (fd >= 0) close(fd);
        if (notify >= 0) close(notify);
    }

    bool List(std::string* error) {
        std::vector<std::string> names;
        if (!ListDayFilesInDateOrder(env, directory, SearchFilter{since, INT32_MAX, 0}, &names)) {
            if (error != nullptr) {
                *error = "cannot read the log folder " + directory + ": " + std::strerror(errno);
            }
            return false;
        }
        listed.clear();
        for (const std::string& listedName : names) {
            struct stat info {};
            const uint64_t bytes = stat((directory + listedName).c_str(), &info) == 0
                                       ? static_cast<uint64_t>(info.st_size)
                                       : 0;
            listed.emplace(listedName, bytes);
            if (name.empty() || Before(name, listedName)) known[listedName] = bytes;
        }
        return true;
    }

    void CloseFile() {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    // Opens `fileName` at `from`; false when it cannot be opened now.
    bool Open(const std::string& fileName, uint64_t from) {
        CloseFile();
        const int opened = open((directory + fileName).c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (opened < 0 || fstat(opened, &info) != 0) {
            if (opened >= 0) close(opened);
            note("cannot read " + directory + fileName + ": " + std::strerror(errno));
            return false;
        }
        name = fileName;
        fd = opened;
        inode = static_cast<uint64_t>(info.st_ino);
        size = static_cast<uint64_t>(info.st_size);
        position = from;
        skippingLongLine = false;
        clock.emplace(ClockOfName(fileName));
        return true;
    }

    Cursor Here() const { return Cursor{name, inode, std::max(size, position), position}; }

    void Gap(const std::string& fileName, uint64_t from, uint64_t to,
             std::vector<SourceItem>* out) {
        note("gap: " + directory + fileName + " was removed before it was forwarded; bytes " +
             std::to_string(from) + " to " + std::to_string(to) + " are lost");
        SourceItem gap;
        gap.kind = SourceItem::Kind::kGap;
        gap.day = fileName.substr(0, 8);
        gap.gapFile = fileName;
        gap.gapFrom = from;
        gap.gapTo = to;
        gap.after = name.empty() ? Cursor{fileName, 0, to, to} : Here();
        out->push_back(std::move(gap));
    }

    // Reads complete lines from the open file; stops after `max` items or
    // once `*bytes` is used up.
    void ReadLines(size_t max, size_t* bytes, std::vector<SourceItem>* out) {
        size_t taken = 0;
        while (taken < max && *bytes > 0) {
            block.resize(kBlockBytes);
            ssize_t got;
            do {
                got = pread(fd, block.data(), kBlockBytes, static_cast<off_t>(position));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) return;
            const size_t filled = static_cast<size_t>(got);
            const char* const begin = block.data();
            const char* const end = begin + filled;
            const char* line = begin;
            if (skippingLongLine) {
                const auto* feed = static_cast<const char*>(std::memchr(begin, '\n', filled));
                if (feed == nullptr) {
                    if (filled < kBlockBytes) return;
                    position += filled;
                    continue;
                }
                line = feed + 1;
                position += static_cast<uint64_t>(line - begin);
                skippingLongLine = false;
            }
            const char* feed;
            while (taken < max && *bytes > 0 &&
                   (feed = static_cast<const char*>(
                        std::memchr(line, '\n', static_cast<size_t>(end - line)))) != nullptr) {
                const std::string_view text(line, static_cast<size_t>(feed - line));
                position += static_cast<uint64_t>(feed + 1 - line);
                line = feed + 1;
                if (Take(text, out)) {
                    ++taken;
                    *bytes -= std::min(*bytes, out->back().text.size() + 1);
                }
            }
            if (taken >= max || *bytes == 0) return;
            if (line == begin && filled == kBlockBytes) {
                // A line longer than a block: the walk passes over it.
                skippingLongLine = true;
                position += filled;
                continue;
            }
            if (filled < kBlockBytes) return;  // the rest is a line still being written
        }
    }

    bool Take(std::string_view line, std::vector<SourceItem>* out) {
        ParsedLine parsed;
        if (!ParseLogLine(line, &parsed, 0)) return false;
        const int32_t time = clock->SecondsOf(parsed.hour, parsed.minute, parsed.second);
        if (time < since) return false;
        SourceItem item;
        item.after = Here();
        item.day = name.substr(0, 8);
        item.time = time;
        item.hour = parsed.hour;
        item.minute = parsed.minute;
        item.second = parsed.second;
        item.level = parsed.level;
        item.moduleId = parsed.moduleId;
        const std::string& moduleName = modules.NameFor(static_cast<int32_t>(parsed.moduleId));
        if (moduleName != "invalid") item.moduleName = moduleName;
        item.text.assign(parsed.text.data(), parsed.text.size());
        out->push_back(std::move(item));
        return true;
    }

    // At the end of the open file: whether it was replaced or truncated meanwhile.
    void CheckOpenFile() {
        struct stat open {};
        if (fstat(fd, &open) == 0) size = static_cast<uint64_t>(open.st_size);
        if (size < position) {
            note(directory + name + " was truncated; forwarding it again from its start");
            position = 0;
            skippingLongLine = false;
            return;
        }
        struct stat named {};
        if (stat((directory + name).c_str(), &named) == 0 &&
            static_cast<uint64_t>(named.st_ino) != inode) {
            note(directory + name + " was replaced; forwarding the new file from its start");
            Open(name, 0);
        }
    }

    // At the end of the open file: moves on to the next day file, if there is one.
    bool MoveOn(std::vector<SourceItem>* out) {
        if (!List(nullptr)) {
            if (!unlistableNoted) {
                unlistableNoted = true;
                note("cannot read the log folder " + directory + ": " + std::strerror(errno));
            }
            return false;
        }
        unlistableNoted = false;
        auto next = name.empty() ? listed.begin() : listed.upper_bound(name);
        if (next == listed.end()) return false;
        const std::string nextName = next->first;
        for (auto passed = known.begin(); passed != known.end() && Before(passed->first, nextName);
             passed = known.erase(passed)) {
            if (listed.count(passed->first) == 0 && passed->second > 0) {
                Gap(passed->first, 0, passed->second, out);
            }
        }
        known.erase(nextName);
        return Open(nextName, 0);
    }
};

EntrySource::EntrySource(std::string logDirectory, const std::vector<reader::ModuleName>& modules,
                         int32_t since, std::function<void(const std::string&)> note)
    : state_(std::make_unique<State>()) {
    state_->directory = std::move(logDirectory);
    state_->since = since;
    state_->note = std::move(note);
    std::vector<reader::ModuleName> all{{reader::kLogcoreModuleId, reader::kLogcoreModuleName}};
    all.insert(all.end(), modules.begin(), modules.end());
    TiXmlDocument document;
    document.Parse(reader::ModuleListDocument(all).c_str());
    state_->modules.ApplyModules(document.FirstChildElement("Tuka"));
}

EntrySource::~EntrySource() = default;

bool EntrySource::Start(const std::optional<Cursor>& cursor, std::string* error) {
    State& s = *state_;
    if (!s.List(error)) return false;
    s.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.notify >= 0 &&
        inotify_add_watch(s.notify, s.directory.c_str(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_ATTRIB) < 0) {
        close(s.notify);
        s.notify = -1;
    }
    if (!cursor) return true;
    struct stat info {};
    if (stat((s.directory + cursor->dayFile).c_str(), &info) != 0) {
        // Removed since: what was not forwarded of it is lost; reading goes on after it.
        s.name = cursor->dayFile;
        s.inode = cursor->inode;
        s.size = cursor->size;
        s.position = cursor->size;
        if (cursor->size > cursor->offset) {
            s.Gap(cursor->dayFile, cursor->offset, cursor->size, &s.queued);
        }
        return true;
    }
    if (!s.Open(cursor->dayFile, 0)) return true;
    if (s.inode != cursor->inode) {
        s.note(s.directory + cursor->dayFile +
               " was replaced since it was last forwarded; forwarding it from its start");
    } else if (s.size < cursor->offset) {
        s.note(s.directory + cursor->dayFile +
               " was truncated since it was last forwarded; forwarding it from its start");
    } else {
        s.position = cursor->offset;
    }
    return true;
}

void EntrySource::Read(size_t max, size_t maxBytes, std::vector<SourceItem>* out) {
    State& s = *state_;
    for (SourceItem& item : s.queued) out->push_back(std::move(item));
    s.queued.clear();
    const size_t first = out->size();
    auto taken = [&] { return out->size() - first; };
    size_t bytes = maxBytes;
    while (taken() < max && bytes > 0) {
        if (s.fd >= 0) {
            s.ReadLines(max - taken(), &bytes, out);
            if (taken() >= max || bytes == 0) return;
            s.CheckOpenFile();
            if (s.fd >= 0) s.ReadLines(max - taken(), &bytes, out);
            if (taken() >= max || bytes == 0) return;
        }
        if (!s.MoveOn(out)) return;
    }
}

std::optional<Cursor> EntrySource::Position() const {
    if (state_->name.empty()) return std::nullopt;
    return state_->Here();
}

int EntrySource::descriptor() const { return state_->notify; }

void EntrySource::Drain() {
    if (state_->notify < 0) return;
    alignas(inotify_event) char events[4096];
    while (read(state_->notify, events, sizeof events) > 0) {
    }
}

}  // namespace logpi::forward
