// Times as a person types them on a command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace logpi::reader {

// Seconds since 1970 for `text`, or nothing when it is no time. Accepted:
// epoch seconds ("@1704445503", or bare "1704445503" unless the digits also
// read as a date, see AmbiguousDate); an ISO 8601 date with an optional time
// of day ("2024-01-05", "2024-01-05T09:05", "2024-01-05 09:05:03.250"), local
// unless it ends in "Z" or an offset ("+01:00", "+0100", "-05"); a time of
// day today ("09:05", "09:05:03"); "now"; "today" and "yesterday" (their
// midnights), also with a clock time ("yesterday 14:00"); and a span back
// from `now`, as "-45s", "-90min", "-2h", "-1d12h", "-1w" or "1 hour ago",
// "90 minutes ago", "2 days 3 hours ago". Local means the
// process's time zone, or UTC with `utc`.
std::optional<int64_t> ParseTime(std::string_view text, int64_t now, bool utc = false);

// "2024-01-05" when `text` is eight digits that are also a date, YYYYMMDD:
// such a text is no time, since it could mean either.
std::optional<std::string> AmbiguousDate(std::string_view text);

// The local midnight that starts the day of `time`, `daysBack` calendar days earlier.
int64_t LocalMidnight(int64_t time, int daysBack = 0);
// The same in UTC with `utc`.
int64_t Midnight(int64_t time, int daysBack, bool utc);

}  // namespace logpi::reader
