#include "logging/retention.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_calendar.h"
#include "config/settings.h"
#include "logging/day_log.h"
#include "logpi/logpi.h"

namespace logpi {
namespace {

// Writes the purge line, then removes the entry. Removal unlinks the name
// only: a directory named like a day file stays, a symbolic link goes
// without its target, and a FIFO or a device is no day file and stays.
void Purge(DayLog& log, int32_t level, std::string_view name, std::string* scratch) {
    scratch->assign(log.directory());
    scratch->append(name.data(), name.size());
    if (log.env().TypeOf(*scratch) == FileType::kOther) return;
    const std::string path = *scratch;
    scratch->assign("Purging log file ");
    scratch->append(name.data(), name.size());
    scratch->push_back('.');
    log.WriteLogLine(LOGPI_MODULE_ID, level, 0, *scratch);
    log.env().RemoveFile(path);
}

bool FreeSpaceIsShort(DayLog& log, const std::string& directory, uint64_t floor) {
    uint64_t free = 0;
    return log.env().FreeDiskSpace(directory, &free) && free < floor;
}

}  // namespace

void PurgeLogFiles(DayLog& log, const Settings& settings) {
    Env& env = log.env();
    // The open file is spared in both passes: a negative age limit would
    // otherwise put today's file before the cutoff.
    const std::string cutoff = log.DayFileName(settings.maximumLogAge);
    const std::vector<std::string>* names =
        log.dayFiles().Names(log.directory(), env.Now(), cutoff);
    if (names == nullptr) {
        log.WriteLogLine(LOGPI_MODULE_ID, LOGPI_LEVEL_WARNING, 0,
                         "Failed to open directory to purge old log files.");
        return;
    }
    // Oldest first, up to the cutoff.
    std::string scratch;
    bool purged = false;
    for (const std::string& name : *names) {
        if (CompareDayFileNames(name, cutoff) >= 0) break;
        if (CompareNamesIgnoringCase(name, log.fileName()) == 0) continue;
        Purge(log, LOGPI_LEVEL_VERBOSE, name, &scratch);
        purged = true;
    }
    if (purged) log.dayFiles().Forget();

    std::string directory = log.directory();
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (!FreeSpaceIsShort(log, directory, settings.minimumFreeBytes)) return;

    std::vector<std::string> oldest;
    const bool relisted = env.ListDirectory(log.directory(), [&oldest, &log](std::string_view name) {
        if (IsDayFileName(name) && CompareNamesIgnoringCase(name, log.fileName()) != 0) {
            oldest.emplace_back(name);
        }
        return true;
    });
    if (!relisted) return;
    std::sort(oldest.begin(), oldest.end());
    if (!oldest.empty()) log.dayFiles().Forget();
    for (const std::string& name : oldest) {
        Purge(log, LOGPI_LEVEL_WARNING, name, &scratch);
        if (!FreeSpaceIsShort(log, directory, settings.minimumFreeBytes)) return;
    }
}

}  // namespace logpi
