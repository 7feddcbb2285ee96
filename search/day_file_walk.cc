#include "search/day_file_walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"
#include "base/local_calendar.h"
#include "modules/module_directory.h"
#include "search/local_day_clock.h"
#include "search/log_line_parser.h"
#include "search/search_reply.h"

namespace logpi {
namespace {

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

// Whether a search for `filter` answers `line`, and then its parse and time.
// The level is tested first, by the parser: it is cheap and rejects most
// lines of a narrow search before their module and time are read.
bool Answers(std::string_view line, const SearchFilter& filter, const LocalDayClock& clock,
             ParsedLine* parsed, int32_t* time) {
    const auto minimum = static_cast<uint32_t>(filter.level);
    if (writer_line::HeadIsBelowLevel(line, minimum)) return false;
    if (!ParseLogLine(line, parsed, minimum)) return false;
    *time = clock.SecondsOf(parsed->hour, parsed->minute, parsed->second);
    return *time >= filter.start && *time <= filter.end;
}

// Two digits, as the writer puts each field of the clock.
bool TwoDigits(const char* p) { return p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9'; }

// The first `marker` (four bytes) at or after `from`, tried first right there,
// where the writer puts it; npos when none.
size_t MarkerAt(std::string_view line, size_t from, const char* marker) {
    if (line.size() >= from + 4 && std::memcmp(line.data() + from, marker, 4) == 0) return from;
    return line.find(marker, from, 4);
}

// What Answers answers, for a reader of the level and the clock alone: a line
// with the writer's head and clock is read up to the markers that make it a
// line, its module and text left unread; any other line is parsed whole.
// `isLine` tells that a line not answered is in the day-file form all the same.
bool AnswersByHead(std::string_view line, const SearchFilter& filter, const LocalDayClock& clock,
                   ParsedLine* parsed, int32_t* time, bool* isLine) {
    *isLine = false;
    const char* const begin = line.data();
    const char* const end = begin + line.size();
    int32_t level = 0;
    const char* const at = writer_line::HasHead(begin, end)
                               ? writer_line::PlainLevelAt(begin + 15, end, &level)
                               : nullptr;
    if (at == nullptr || !TwoDigits(begin + 3) || begin[5] != ':' || !TwoDigits(begin + 6) ||
        begin[8] != ':' || !TwoDigits(begin + 9)) {
        return Answers(line, filter, clock, parsed, time);
    }
    if (static_cast<uint32_t>(level) < static_cast<uint32_t>(filter.level)) return false;
    // The parser looks for the text's marker after the module's id, whose
    // digits, sign and blanks hold no ';': from the module's marker on is the
    // same. The writer puts it after hex digits.
    const size_t module = MarkerAt(line, static_cast<size_t>(at - begin), ";PI=");
    if (module == std::string_view::npos) return false;
    size_t digits = module + 4;
    for (; digits < line.size(); ++digits) {
        const unsigned c = static_cast<unsigned char>(line[digits]);
        if (c - '0' >= 10u && (c | 0x20u) - 'a' >= 6u) break;
    }
    if (MarkerAt(line, digits, ";TX=") == std::string_view::npos) return false;
    *isLine = true;
    parsed->level = level;
    parsed->hour = static_cast<uint16_t>((begin[3] - '0') * 10 + (begin[4] - '0'));
    parsed->minute = static_cast<uint16_t>((begin[6] - '0') * 10 + (begin[7] - '0'));
    parsed->second = static_cast<uint16_t>((begin[9] - '0') * 10 + (begin[10] - '0'));
    *time = clock.SecondsOf(parsed->hour, parsed->minute, parsed->second);
    return *time >= filter.start && *time <= filter.end;
}

bool DateOfName(std::string_view name, int* year, int* month, int* day) {
    return ReadDatePiece(name, 0, 4, year) && ReadDatePiece(name, 4, 2, month) &&
           ReadDatePiece(name, 6, 2, day);
}

LocalDayClock ClockOfName(const std::string& name) {
    int year = 0, month = 0, day = 0;
    if (!DateOfName(name, &year, &month, &day)) return LocalDayClock(0, 0, 0);
    return LocalDayClock(year, month, day);
}

bool InRange(std::string_view name, const std::string& startName, const std::string& endName) {
    return CompareNamesIgnoringCase(name, startName) >= 0 &&
           CompareNamesIgnoringCase(name, endName) <= 0;
}

}  // namespace

const std::string& DayFileScan::NameCache::NameFor(uint32_t moduleId) {
    if (name_ == nullptr || moduleId != moduleId_) {
        moduleId_ = moduleId;
        name_ = &directory_.NameFor(static_cast<int32_t>(moduleId));
    }
    return *name_;
}

DayFileScan::DayFileScan(const SearchSource& source, const std::string& name)
    : source_(source), clock_(ClockOfName(name)), names_(source.modules) {
    int year, month, day;
    if (!DateOfName(name, &year, &month, &day)) return;
    file_ = source.env.OpenReadableFile(source.directory + name);
}

DayFileScan::~DayFileScan() = default;

void DayFileScan::Limit(uint64_t begin, uint64_t end) {
    end_ = end;
    begin_ = begin;
    if (begin == 0) return;
    // The byte before `begin` tells whether a line starts there: a line feed
    // is passed over as the end of a long line would be.
    position_ = begin - 1;
    skippingLongLine_ = true;
}

template <typename Take, typename PassedOver, typename EndBlock>
bool DayFileScan::ScanBlocks(DayLineReceiver* wanted, Take& take, PassedOver& passedOver,
                             EndBlock& endBlock) {
    char* const block = block_;
    // Lines that reach the file while it is scanned are read too, but not past
    // one block beyond its size at the start: a core that answers every
    // document with a line of its own would keep the search going for ever.
    uint64_t size = 0;
    const uint64_t limit = file_->Size(&size) ? size + kBlockBytes : UINT64_MAX;
    for (;;) {
        if (position_ >= limit) return true;
        // The next line start: the block's start, or past the line being
        // passed over; a line that started before `end_` is read to its end.
        if (!collecting_ && !tooLongFrom_ &&
            (skippingLongLine_ ? position_ + 1 >= end_ : position_ - carried_ >= end_)) {
            return true;
        }
        const size_t room =
            static_cast<size_t>(std::min<uint64_t>(kBlockBytes - carried_, limit - position_));
        size_t got = 0;
        // A read error ends this file as its end would; what it matched is sent.
        if (!file_->ReadAt(position_, block + carried_, room, &got)) {
            failed_ = true;
            return true;
        }
        if (got == 0) return true;
        position_ += got;
        source_.env.SleepMilliseconds(kPauseMilliseconds);

        const uint64_t blockOffset = position_ - carried_ - got;
        const size_t filled = carried_ + got;
        carried_ = 0;
        const char* const blockEnd = block + filled;
        const char* lineStart = block;
        bool matched = false;
        if (collecting_) {
            const auto* feed = static_cast<const char*>(std::memchr(block, '\n', filled));
            const auto part = static_cast<size_t>((feed != nullptr ? feed : blockEnd) - block);
            if (collected_.size() + part > longest_) {
                collecting_ = false;
                std::string().swap(collected_);
                skippingLongLine_ = true;
                tooLongFrom_ = collectedFrom_;
            } else {
                collected_.append(block, part);
                if (feed == nullptr) continue;
                collecting_ = false;
                lineStart = feed + 1;
                const std::string_view line = collected_;
                if (wanted == nullptr ||
                    wanted->FindWanted(line.data(), line.data() + line.size(), true) != nullptr) {
                    matched = take(line, collectedFrom_);
                }
                std::string().swap(collected_);
            }
        }
        if (skippingLongLine_) {
            const auto* feed = static_cast<const char*>(std::memchr(block, '\n', filled));
            if (feed == nullptr) continue;
            lineStart = feed + 1;
            skippingLongLine_ = false;
            if (tooLongFrom_) {
                const uint64_t from = *tooLongFrom_;
                tooLongFrom_.reset();
                passedOver(from, blockOffset + static_cast<uint64_t>(lineStart - block));
            }
        }
        for (bool newBlock = true;; newBlock = false) {
            if (wanted != nullptr) {
                // Straight to the line of the next place that may be wanted.
                const char* const hit = wanted->FindWanted(lineStart, blockEnd, newBlock);
                const char* const upTo = hit != nullptr ? hit : blockEnd;
                const auto* before = static_cast<const char*>(
                    memrchr(lineStart, '\n', static_cast<size_t>(upTo - lineStart)));
                if (before != nullptr) lineStart = before + 1;
                if (hit == nullptr) break;
            }
            if (blockOffset + static_cast<uint64_t>(lineStart - block) >= end_) break;
            const auto* feed = static_cast<const char*>(
                std::memchr(lineStart, '\n', static_cast<size_t>(blockEnd - lineStart)));
            if (feed == nullptr) break;
            const std::string_view line(lineStart, static_cast<size_t>(feed - lineStart));
            matched = take(line, blockOffset + static_cast<uint64_t>(lineStart - block)) || matched;
            lineStart = feed + 1;
        }

        const auto rest = static_cast<size_t>(blockEnd - lineStart);
        if (filled == kBlockBytes) {
            // The next block starts at the last line start, or inside a line
            // longer than a block: one that is taken is gathered, any other
            // passed over.
            if (lineStart != block) {
                position_ -= rest;
            } else if (blockOffset < end_ && longest_ >= filled) {
                collecting_ = true;
                collectedFrom_ = blockOffset;
                collected_.assign(block, filled);
            } else {
                skippingLongLine_ = true;
                // Told only to readers that take long lines, and asked.
                if (longest_ > 0 && blockOffset < end_) tooLongFrom_ = blockOffset;
            }
        } else {
            // A short read stops at the end of the file as it is now; what
            // follows its last line feed may be a line still being written,
            // and is kept for the next read. At the very end it is no line.
            std::memmove(block, lineStart, rest);
            carried_ = rest;
        }
        if (!endBlock(matched)) return false;
    }
}

const char* DayLineReceiver::FindWanted(const char* from, const char* end, bool) {
    const std::string_view needle = Needle();
    // A line feed ends every line: no line holds a needle with one.
    if (needle.empty() || needle.find('\n') != std::string_view::npos) return from;
    return static_cast<const char*>(
        memmem(from, static_cast<size_t>(end - from), needle.data(), needle.size()));
}

bool DayFileScan::Scan(const SearchFilter& filter, SearchReply& reply) {
    if (file_ == nullptr || failed_) return true;
    BeginDocument(reply);
    auto take = [&](std::string_view line, uint64_t) {
        ParsedLine parsed;
        int32_t time = 0;
        if (!Answers(line, filter, clock_, &parsed, &time)) return false;
        AddEntry(reply, names_.NameFor(parsed.moduleId), parsed.level, time, parsed.text);
        if (reply.observer != nullptr) reply.observer->Answered(line, parsed, time);
        return true;
    };
    auto passedOver = [](uint64_t, uint64_t) {};
    auto endBlock = [&](bool matched) { return !matched || SendDocument(reply); };
    return ScanBlocks(nullptr, take, passedOver, endBlock);
}

bool DayFileScan::Scan(const SearchFilter& filter, DayLineReceiver& receiver) {
    if (file_ == nullptr || failed_) return true;
    bool going = true;
    uint64_t next = 0;
    const bool whole = receiver.ReadsModuleAndText();
    auto take = [&](std::string_view line, uint64_t offset) {
        ParsedLine parsed;
        int32_t time = 0;
        bool isLine = false;
        if (!going) return false;
        if (whole ? !Answers(line, filter, clock_, &parsed, &time)
                  : !AnswersByHead(line, filter, clock_, &parsed, &time, &isLine)) {
            // Parsed again only when the head is none the writer makes: a
            // line below the level searched for is refused by its head.
            if (!isLine &&
                !writer_line::HeadIsBelowLevel(line, static_cast<uint32_t>(filter.level)) &&
                !ParseLogLine(line, &parsed)) {
                receiver.NotALine(offset);
            }
            return false;
        }
        going = receiver.Answered(line, offset, parsed, time);
        if (!going) next = offset + line.size() + 1;
        return true;
    };
    auto passedOver = [&](uint64_t offset, uint64_t end) {
        if (!going) return;
        going = receiver.PassedOver(offset, end);
        if (!going) next = end;
    };
    auto endBlock = [&](bool) { return going; };
    if (ScanBlocks(&receiver, take, passedOver, endBlock)) return true;
    // The rest of the block is read again by the next scan.
    position_ = next;
    carried_ = 0;
    skippingLongLine_ = false;
    tooLongFrom_.reset();
    collecting_ = false;
    std::string().swap(collected_);
    return false;
}

void WalkDayFiles(const SearchSource& source, const SearchFilter& filter, SearchReply& reply) {
    const std::string startName = DayFileName(filter.start);
    const std::string endName = DayFileName(filter.end);
    const bool listed = source.env.ListDirectory(source.directory, [&](std::string_view name) {
        if (!InRange(name, startName, endName)) return true;
        DayFileScan scan(source, std::string(name));
        return scan.Scan(filter, reply);
    });
    if (!listed) return;
    BeginDocument(reply);
    SendDocument(reply);
}

bool ListDayFilesInDateOrder(Env& env, const std::string& directory, const SearchFilter& filter,
                             std::vector<std::string>* names) {
    const std::string startName = DayFileName(filter.start);
    const std::string endName = DayFileName(filter.end);
    std::vector<std::string> found;
    const bool listed = env.ListDirectory(directory, [&](std::string_view name) {
        int year, month, day;
        if (InRange(name, startName, endName) && DateOfName(name, &year, &month, &day)) {
            found.emplace_back(name);
        }
        return true;
    });
    if (!listed) return false;
    std::sort(found.begin(), found.end(), DayFileBefore);
    *names = std::move(found);
    return true;
}

bool DayFileBefore(const std::string& a, const std::string& b) {
    const int order = CompareNamesIgnoringCase(a, b);
    return order != 0 ? order < 0 : a < b;
}

}  // namespace logpi
