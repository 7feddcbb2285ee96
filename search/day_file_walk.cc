#include "search/day_file_walk.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "modules/module_directory.h"
#include "plugin/env.h"
#include "plugin/plugin_state.h"
#include "search/local_day_clock.h"
#include "search/log_line_parser.h"
#include "search/search_reply.h"

namespace logpi {
namespace {

constexpr size_t kBlockBytes = 65536;
// Gives the processor back to the rest of a small device between blocks.
constexpr int kPauseMilliseconds = 5;

std::string RangeName(int32_t seconds) {
    const time_t moment = seconds;
    std::tm local{};
    localtime_r(&moment, &local);
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return name;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole names, letter case ignored, as strcasecmp orders them.
int CompareIgnoringCase(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(LowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(LowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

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

struct ScanFilter {
    int32_t start;
    int32_t end;
    uint32_t level;
};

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
bool TakeLine(SearchReply& reply, std::string_view line, const ScanFilter& filter,
              const LocalDayClock& clock, NameCache& names) {
    ParsedLine parsed;
    if (!ParseLogLine(line, &parsed)) return false;
    if (static_cast<uint32_t>(parsed.level) < filter.level) return false;
    const int32_t time = clock.SecondsOf(parsed.hour, parsed.minute, parsed.second);
    if (time < filter.start || time > filter.end) return false;
    AddEntry(reply, names.NameFor(parsed.moduleId), parsed.level, time, parsed.text);
    return true;
}

}  // namespace

void WalkDayFiles(SearchReply& reply, int32_t start, int32_t end, int32_t targetPluginId,
                  int32_t level) {
    const std::string startName = RangeName(start);
    const std::string endName = RangeName(end);
    const bool listed =
        reply.state.env.ListDirectory(reply.state.logDirectory, [&](std::string_view name) {
            if (CompareIgnoringCase(name, startName) < 0) return true;
            if (CompareIgnoringCase(name, endName) > 0) return true;
            return ScanDayFile(reply, std::string(name), start, end, targetPluginId, level);
        });
    if (!listed) return;
    BeginDocument(reply);
    SendDocument(reply);
}

// The module filter is not applied: every module's lines are answered.
bool ScanDayFile(SearchReply& reply, const std::string& name, int32_t start, int32_t end,
                 int32_t /*targetPluginId*/, int32_t level) {
    int year, month, day;
    if (!ReadDatePiece(name, 0, 4, &year) || !ReadDatePiece(name, 4, 2, &month) ||
        !ReadDatePiece(name, 6, 2, &day)) {
        return true;
    }
    Env& env = reply.state.env;
    const std::unique_ptr<ReadableFile> file =
        env.OpenReadableFile(reply.state.logDirectory + name);
    if (file == nullptr) return true;

    BeginDocument(reply);
    const LocalDayClock clock(year, month, day);
    NameCache names(reply.state.settings.moduleDirectory);
    const ScanFilter filter{start, end, static_cast<uint32_t>(level)};
    char block[kBlockBytes];
    // Inside a line longer than the block: its bytes are passed over up to its line feed.
    bool skippingLongLine = false;
    for (;;) {
        const size_t got = file->Read(block, sizeof block);
        if (got == 0) return true;
        env.SleepMilliseconds(kPauseMilliseconds);

        const char* const blockEnd = block + got;
        const char* lineStart = block;
        if (skippingLongLine) {
            const auto* feed = static_cast<const char*>(std::memchr(block, '\n', got));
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

        // A short read is the end of the file; text after its last line feed
        // is no complete line and is left alone.
        const bool atEnd = got < sizeof block;
        if (!atEnd) {
            const auto rest = static_cast<size_t>(blockEnd - lineStart);
            if (lineStart == block) {
                skippingLongLine = true;
            } else if (!file->SeekBack(rest)) {
                return true;
            }
        }
        if (matched && !SendDocument(reply)) return false;
        if (atEnd) return true;
    }
}

}  // namespace logpi
