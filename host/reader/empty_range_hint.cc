/*
 * Explains an empty reading from the names of the day files alone, without opening them. Each
 * folder is listed once over all days, which yields both the span it holds and the held days
 * nearest to the range. Dates are compared as text, which works because year, month and day stand
 * in that order at fixed widths. A folder without day files is also checked for a log directory
 * below it, a check MisplacedFolderHint offers on its own.
 */
#include "host/reader/empty_range_hint.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include "host/reader/day_file_name.h"
#include "host/reader/time_text.h"
#include "search/log_directory.h"

namespace logpi::reader {
namespace {

// Day files are named by local dates, whatever zone times are shown in.
std::string LocalDate(int64_t time) { return ClockText(time, "%Y%m%d", false); }

std::string DashedDate(const std::string& date) {
    return date.size() == 8 ? date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2)
                            : date;
}

const SearchFilter kEveryDay{0, std::numeric_limits<int32_t>::max(), 0};

// For a folder without day files given where its working directory was
// meant (a device's folder rather than its logs): the hint at the log
// directory below it, when that one holds day files.
std::string LogsBelow(Env& env, const std::string& folder) {
    // Takes the last character to be the closing '/' and drops it; a folder of one character, the
    // root, stays whole.
    const std::string working = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
    std::string below = LogDirectoryOf(env, working);
    std::vector<std::string> names, strays;
    // The first test keeps the hint from pointing a folder at itself, the second from listing a
    // directory that is not there.
    if (below == folder || !env.DirectoryExists(below) || !ListDayFiles(env, below, kEveryDay, &names, &strays) ||
        names.empty()) {
        return "";
    }
    below.pop_back();
    return "; " + below + " does: try -D " + below;
}

}  // namespace

std::string MisplacedFolderHint(Env& env, const FolderSpec& folder) {
    const std::string below = LogsBelow(env, folder.logDirectory);
    std::vector<std::string> names;
    // The folder itself is listed only when there is something below to point at; a failed listing
    // gives no hint.
    if (below.empty() || !ListDayFiles(env, folder.logDirectory, kEveryDay, &names, nullptr) ||
        !names.empty()) {
        return "";
    }
    return folder.label + " holds no day files" + below;
}

std::string EmptyRangeHint(Env& env, const EmptyReading& reading,
                           const std::vector<FolderSpec>& folders, ParameterSpelling spell) {
    const std::string from = LocalDate(reading.since), to = LocalDate(reading.until);
    std::string holdings, before, after;
    bool inRange = false;
    for (const FolderSpec& folder : folders) {
        std::vector<std::string> names;
        if (!ListDayFiles(env, folder.logDirectory, kEveryDay, &names, nullptr)) continue;
        // Sets "; " before the first folder listed and ", " before the others.
        holdings += holdings.empty() ? "; " : ", ";
        if (names.empty()) {
            holdings += folder.label + " holds no day files" + LogsBelow(env, folder.logDirectory);
            continue;
        }
        const std::string oldest = DateOfDayFile(names.front()),
                          newest = DateOfDayFile(names.back());
        holdings += folder.label + " holds " + DashedDate(oldest);
        if (newest != oldest) holdings += " \xE2\x80\xA6 " + DashedDate(newest);
        // For a range of 20270105 to 20270106 and days 20270102, 20270103 and 20270109, before
        // ends as 20270103 and after as 20270109.
        for (const std::string& name : names) {
            const std::string date = DateOfDayFile(name);
            // An empty before sorts below every date and needs no test of its own; an empty after
            // would too, so it needs one.
            if (date < from && date > before) before = date;
            if (date > to && (after.empty() || date < after)) after = date;
            if (date >= from && date <= to) inRange = true;
        }
    }
    std::string range;
    if (reading.defaultRange) {
        range = "today";
    } else if (reading.since == 0) {
        range = "up to " + DateTimeText(reading.until, reading.utc);
    } else {
        range = "from " + DateTimeText(reading.since, reading.utc) + " to " +
                DateTimeText(reading.until, reading.utc);
    }
    std::string hint;
    // An earlier day wins over a later one, however much closer the later one is.
    const std::string nearest = !before.empty() ? before : after;
    // With a day file inside the range no other day is suggested.
    if (!inRange && !nearest.empty()) {
        const std::string day = DashedDate(nearest);
        hint = "; try " + spell("since") + " " + day;
        if (reading.until < reading.now) hint += " " + spell("until") + " '" + day + " 23:59:59'";
    }
    return std::string("no entries") + (reading.filtered && inRange ? " match" : "") + " " +
           range + holdings + hint;
}

}  // namespace logpi::reader
