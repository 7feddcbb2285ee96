// One entry of a day file as an RFC 5424 message, as the collector's
// configuration (contrib/rsyslog) takes it apart again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace logpi::forward {

// The private enterprise number set aside for examples (RFC 5612), naming
// the structured data of every message.
constexpr uint32_t kEnterpriseNumber = 32473;

// What a message says about one entry.
struct EntryFields {
    std::string_view day;  // "YYYYMMDD", the device's local date of the day file
    uint16_t hour = 0, minute = 0, second = 0;  // the device's local clock
    int32_t level = 0;
    uint32_t moduleId = 0;
    std::string_view moduleName;  // empty when unknown: the id stands for it
    int64_t time = 0;             // seconds since 1970
    uint64_t start = 0;           // of the line's first byte in its day file
    uint64_t offset = 0;          // of the byte after the entry's line in its day file
    // The day file's identity: its inode, and how often it was forwarded
    // again from its start.
    uint64_t inode = 0, version = 0;
    std::string_view text;        // bytes as stored, the whole text
};

// The syslog severity of a level: Critical and above 2 (crit), Error 3 (err),
// Warning 4 (warning), Verbose 6 (info), below Verbose 7 (debug).
int SeverityOf(int32_t level);

// "2026-12-26T03:42:23+01:00": `time` in the local zone, with its offset.
std::string LocalTimestamp(int64_t time);

// A header field (HOSTNAME, APP-NAME): printable US-ASCII, at most `limit`
// bytes; anything else in `name` becomes "_", and an empty name "-".
std::string HeaderField(std::string_view name, size_t limit);

// A value of an SD-PARAM: `"`, `\` and `]` escaped with a backslash.
void AppendParamValue(std::string* out, std::string_view value);

// "INODEHEX.VERSION": the day file's identity as the store keys it.
std::string FileIdentity(uint64_t inode, uint64_t version);

// The message of one entry from `device`, facility local0. A text with a
// zero byte goes escaped (see host/reader/escaped_text.h), with zb="1".
std::string EntryMessage(const std::string& device, const EntryFields& entry);

// The message that tells the collector the bytes `from` to `to` of day file
// `name` (of local date `day`) were removed before they were forwarded.
std::string GapMessage(const std::string& device, int64_t now, std::string_view name,
                       std::string_view day, uint64_t from, uint64_t to);

// The same for the line `from` to `to` (its line feed included) of day file
// `name`, longer than the `longest` bytes a line is forwarded with: the
// collector learns what was left out, in place of the line.
std::string LongLineMessage(const std::string& device, int64_t now, std::string_view name,
                            std::string_view day, uint64_t from, uint64_t to, size_t longest);

}  // namespace logpi::forward
