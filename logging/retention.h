// Keeps the log directory within its age limit and its free-space floor.
#pragma once

namespace logpi {

class DayLog;
struct Settings;

// Removes the day files older than MaximumLogAge days, then, oldest first,
// day files while the free space is below MinimumFreeBytes; never the open one.
void PurgeLogFiles(DayLog& log, const Settings& settings);

}  // namespace logpi
