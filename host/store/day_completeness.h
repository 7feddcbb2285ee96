// Whether the store holds a day file as its device's manifest describes it:
// complete, behind (the entries it lacks lie after the newest it holds, on
// their way), or with gaps between the entries it holds. Pure: the caller
// reads the manifest and the stored entries' places from the store.
//
// A hole is a range of the file between two stored entries (from the end of
// one to the start of the next; from 0 to the first; from the last to the
// manifest's bytes: the tail). Lines that are no entries (damaged on the
// device, too long to send) leave holes too: the manifest counts their
// bytes (`skipped`), and holes between entries of no more bytes than that
// are taken for them, not for lost entries.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace logpi::store {

struct DayManifest {
    uint64_t entries = 0;  // the file's entries before `bytes`
    uint64_t bytes = 0;
    uint64_t skipped = 0;  // bytes of its lines before `bytes` that are no entries
};

// One stored entry's line: [start, offset) of the file. A start of 0 after
// the first entry is one the forwarder did not send: no hole is seen before it.
struct StoredLine {
    uint64_t start = 0, offset = 0;
};

struct ByteRange {
    uint64_t from = 0, to = 0;
    bool operator==(const ByteRange& other) const { return from == other.from && to == other.to; }
};

enum class Completeness { kComplete, kBehind, kGap };

struct DayVerdict {
    Completeness state = Completeness::kComplete;
    uint64_t stored = 0;   // entries stored before the manifest's bytes, each once
    uint64_t missing = 0;  // the manifest's entries less those
    // kGap: the holes that may hold the missing entries, the tail too.
    std::vector<ByteRange> gaps;
};

// `lines` ordered by offset, each key once, all ending at or before `manifest.bytes`.
DayVerdict JudgeDay(const DayManifest& manifest, const std::vector<StoredLine>& lines);

// "20270103:120-300": what `logcore forward --resend` takes to send `gaps` again.
std::string ResendArgument(const std::string& day, const std::vector<ByteRange>& gaps);

}  // namespace logpi::store
