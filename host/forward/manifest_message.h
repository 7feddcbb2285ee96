// The message by which a device tells the collector what one of its day
// files holds up to a point, so that the centre can tell a complete day from
// one it lacks entries of.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logpi::forward {

struct ManifestFields {
    std::string_view day;   // "YYYYMMDD", the day file's local date
    std::string_view file;  // the day file's identity, as the entries' fid has it
    std::string_view name;  // the day file's name in the log folder
    uint64_t entries = 0;   // sent as entries, before `bytes`
    uint64_t bytes = 0;     // a line's start: what the manifest covers
    uint64_t skipped = 0;   // of the lines before `bytes` that are no entries
    uint64_t hash = 0;      // FNV-1a 64 of bytes 0 to `bytes`
};

// msgid "manifest", SD logpimanifest@32473, facility local0, severity info,
// timestamped `now` in the local zone.
std::string ManifestMessage(const std::string& device, int64_t now, const ManifestFields& fields);

}  // namespace logpi::forward
