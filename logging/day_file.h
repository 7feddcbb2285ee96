// The log directory and the file of each local day.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace logpi {

class Env;
struct PluginState;

// Builds logDirectory below the working directory and creates it, one level.
bool PrepareLogDirectory(PluginState& state);
// "YYYYMMDD.txt" of the local date `daysBack` days of 86400 s before now.
std::string DayFileName(Env& env, int64_t daysBack);
// "YYYYMMDD.txt" of a broken-down local date.
std::string DayFileNameOf(const std::tm& local);
// Opens logDirectory + name for appending as logStream; null on failure.
void OpenDayFile(PluginState& state, const std::string& name);
void CloseDayFile(PluginState& state);
// Moves to today's file when the date has changed; true while a file is open.
bool ApplyDayChange(PluginState& state);

}  // namespace logpi
