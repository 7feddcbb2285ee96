#include "search/day_file_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "base/env.h"
#include "base/local_calendar.h"
#include "modules/module_directory.h"
#include "search/local_day_clock.h"
#include "search/log_line_parser.h"
#include "search/search_reply.h"

namespace logpi {
namespace {

constexpr size_t kBlockBytes = 65536;
// Gives the processor back to the rest of a small device between blocks.
constexpr int kPauseMilliseconds = 5;

// One piece of the date in a file name: digits only, at least one.
bool ReadDatePiece(std::string_view name, size_t from, size_t length, int* value) {
    const std::string_view piece = name.substr(from < name.size() ? from : name.size(), length);
    if (piece.empty()) return false;
    int number = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    *value = number;
    return true;
}

// Most lines of a file come from a few modules, often one after another.
// The directory never drops an entry, so a name it returned stays valid.
class NameCache {
  public:
    explicit NameCache(const ModuleDirectory& directory) : directory_(directory) {}
    const std::string& NameFor(uint32_t moduleId) {
        if (name_ == nullptr || moduleId != moduleId_) {
            moduleId_ = moduleId;
            name_ = &directory_.NameFor(static_cast<int32_t>(moduleId));
        }
        return *name_;
    }

  private:
    const ModuleDirectory& directory_;
    uint32_t moduleId_ = 0;
    const std::string* name_ = nullptr;
};

// Filters one parsed line into the document; true when it was added. The
// level is tested first: it is cheap and rejects most lines of a narrow search.
bool TakeLine(SearchReply& reply, std::string_view line, const SearchFilter& filter,
              const LocalDayClock& clock, NameCache& names) {
    ParsedLine parsed;
    if (!ParseLogLine(line, &parsed)) return false;
    if (static_cast<uint32_t>(parsed.level) < static_cast<uint32_t>(filter.level)) return false;
    const int32_t time = clock.SecondsOf(parsed.hour, parsed.minute, parsed.second);
    if (time < filter.start || time > filter.end) return false;
    AddEntry(reply, names.NameFor(parsed.moduleId), parsed.level, time, parsed.text);
    return true;
}

// False when the requester refused a document and the walk is to stop.
bool ScanDayFile(const SearchSource& source, const SearchFilter& filter, const std::string& name,
                 SearchReply& reply) {
    int year, month, day;
    if (!ReadDatePiece(name, 0, 4, &year) || !ReadDatePiece(name, 4, 2, &month) ||
        !ReadDatePiece(name, 6, 2, &day)) {
        return true;
    }
    const std::unique_ptr<ReadableFile> file = source.env.OpenReadableFile(source.directory + name);
    if (file == nullptr) return true;

    BeginDocument(reply);
    const LocalDayClock clock(year, month, day);
    NameCache names(source.modules);
    char block[kBlockBytes];
    // Lines that reach the file while it is scanned are read too, but not past
    // one block beyond its size at the start: a core that answers every
    // document with a line of its own would keep the search going for ever.
    uint64_t size = 0;
    const uint64_t limit = file->Size(&size) ? size + kBlockBytes : UINT64_MAX;
    uint64_t position = 0;  // of the next byte to read
    // The start of a line that a short read ended inside, moved to the block's start.
    size_t carried = 0;
    // Inside a line longer than the block: its bytes are passed over up to its line feed.
    bool skippingLongLine = false;
    for (;;) {
        if (position >= limit) return true;
        const size_t room =
            static_cast<size_t>(std::min<uint64_t>(sizeof block - carried, limit - position));
        size_t got = 0;
        // A read error ends this file as its end would; what it matched is sent.
        if (!file->Read(block + carried, room, &got) || got == 0) return true;
        position += got;
        source.env.SleepMilliseconds(kPauseMilliseconds);

        const size_t filled = carried + got;
        carried = 0;
        const char* const blockEnd = block + filled;
        const char* lineStart = block;
        if (skippingLongLine) {
            const auto* feed = static_cast<const char*>(std::memchr(block, '\n', filled));
            if (feed == nullptr) continue;
            lineStart = feed + 1;
            skippingLongLine = false;
        }
        bool matched = false;
        while (const auto* feed = static_cast<const char*>(
                   std::memchr(lineStart, '\n', static_cast<size_t>(blockEnd - lineStart)))) {
            const std::string_view line(lineStart, static_cast<size_t>(feed - lineStart));
            matched = TakeLine(reply, line, filter, clock, names) || matched;
            lineStart = feed + 1;
        }

        const auto rest = static_cast<size_t>(blockEnd - lineStart);
        // A failed step back ends the file like its end, after this block's matches are sent.
        bool stepped = true;
        if (filled == sizeof block) {
            if (lineStart == block) {
                skippingLongLine = true;
            } else {
                stepped = file->SeekBack(rest);
                position -= rest;
            }
        } else {
            // A short read stops at the end of the file as it is now; what
            // follows its last line feed may be a line still being written,
            // and is kept for the next read. At the very end it is no line.
            std::memmove(block, lineStart, rest);
            carried = rest;
        }
        if (matched && !SendDocument(reply)) return false;
        if (!stepped) return true;
    }
}

}  // namespace

void WalkDayFiles(const SearchSource& source, const SearchFilter& filter, SearchReply& reply) {
    const std::string startName = DayFileName(filter.start);
    const std::string endName = DayFileName(filter.end);
    const bool listed = source.env.ListDirectory(source.directory, [&](std::string_view name) {
        if (CompareNamesIgnoringCase(name, startName) < 0) return true;
        if (CompareNamesIgnoringCase(name, endName) > 0) return true;
        return ScanDayFile(source, filter, std::string(name), reply);
    });
    if (!listed) return;
    BeginDocument(reply);
    SendDocument(reply);
}

}  // namespace logpi
