// What a reading that found nothing says: the range it read, what each
// folder holds, and a range that would show the nearest day held. The
// command line's search and stats print it; the viewer answers with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/env.h"
#include "host/reader/log_reader.h"
#include "host/reader/reading_query.h"

namespace logpi::reader {

struct EmptyReading {
    int32_t since = 0;
    int32_t until = 0;
    int64_t now = 0;            // an end before it suggests an end for the nearest day too
    bool utc = false;           // times in UTC rather than local time
    bool defaultRange = false;  // no range given: "today"
    bool filtered = false;      // filters beyond the range: "no entries match"
};

// "no entries[ match] RANGE[; LABEL holds FIRST … LAST, …][; try SINCE DAY
// [UNTIL 'DAY 23:59:59']]", the options named by `spell`. Lists each
// folder's day files through `env`; a folder that cannot be listed is left
// out.
std::string EmptyRangeHint(Env& env, const EmptyReading& reading,
                           const std::vector<FolderSpec>& folders, ParameterSpelling spell);

// For a folder given where the log directory below it was meant (a device's
// folder rather than its logs): "LABEL holds no day files; BELOW does: try
// -D BELOW". Empty for any other folder; lists nothing unless the log
// directory below it is there.
std::string MisplacedFolderHint(Env& env, const FolderSpec& folder);

}  // namespace logpi::reader
