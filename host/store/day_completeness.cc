#include "host/store/day_completeness.h"

namespace logpi::store {

DayVerdict JudgeDay(const DayManifest& manifest, const std::vector<StoredLine>& lines) {
    DayVerdict verdict;
    verdict.stored = lines.size();
    if (verdict.stored >= manifest.entries) return verdict;
    verdict.missing = manifest.entries - verdict.stored;
    std::vector<ByteRange> holes;
    uint64_t inner = 0, end = 0;
    for (const StoredLine& line : lines) {
        const uint64_t start = line.start == 0 ? end : line.start;
        if (start > end) {
            holes.push_back({end, start});
            inner += start - end;
        }
        end = line.offset;
    }
    const bool tail = manifest.bytes > end;
    // What lies between stored entries is explained by the lines that are
    // no entries: the rest is yet to come after the newest.
    if (tail && inner <= manifest.skipped) {
        verdict.state = Completeness::kBehind;
        return verdict;
    }
    verdict.state = Completeness::kGap;
    if (tail) holes.push_back({end, manifest.bytes});
    verdict.gaps = std::move(holes);
    return verdict;
}

std::string ResendArgument(const std::string& day, const std::vector<ByteRange>& gaps) {
    if (gaps.empty()) return day;
    return day + ":" + std::to_string(gaps.front().from) + "-" + std::to_string(gaps.back().to);
}

}  // namespace logpi::store
