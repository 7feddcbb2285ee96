#include "logging/day_file.h"

#include <cstdio>

#include "config/configuration_exchange.h"
#include "logging/local_time.h"
#include "logging/log_line.h"
#include "plugin/identity.h"
#include "plugin/plugin_state.h"

namespace logpi {
namespace {

// Far enough to put any 32-bit count of days outside the calendar, small
// enough that the seconds cannot overflow.
constexpr int64_t kDaysBackLimit = int64_t{1} << 40;

}  // namespace

bool PrepareLogDirectory(PluginState& state) {
    const std::string& subdirectory = state.settings.logSubdirectory;
    std::string path = state.env.CurrentDirectory();
    // Without a working directory the path would start at the root.
    if (path.empty()) return false;
    if (subdirectory.empty() || subdirectory[0] != '/') path += '/';
    path += subdirectory;
    state.logDirectory = path;
    if (!state.env.DirectoryExists(path)) {
        state.env.CreateDirectory(path);
        if (!state.env.DirectoryExists(path)) return false;
    }
    if (path.back() != '/') state.logDirectory += '/';
    return true;
}

std::string DayFileName(Env& env, int64_t daysBack) {
    if (daysBack > kDaysBackLimit) daysBack = kDaysBackLimit;
    if (daysBack < -kDaysBackLimit) daysBack = -kDaysBackLimit;
    return DayFileNameOf(LocalCalendar(env.Now() - daysBack * 86400));
}

std::string DayFileNameOf(const std::tm& local) {
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.txt", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return name;
}

void OpenDayFile(PluginState& state, const std::string& name) {
    CloseDayFile(state);
    const std::string path = state.logDirectory + name;
    // A line that a crash or a power cut left unfinished must not swallow the
    // first line written now.
    const int last = state.env.LastByte(path);
    std::unique_ptr<WritableFile> file = state.env.OpenAppendFile(path);
    if (file == nullptr || !file->ok()) return;
    state.logStream = std::move(file);
    state.logLineCut = last >= 0 && last != '\n';
    std::string line = "Opened log file ";
    line += name;
    line += '.';
    WriteLogLine(state, kModuleId, kLevelVerbose, 0, line);
}

void CloseDayFile(PluginState& state) {
    if (state.logStream == nullptr) return;
    state.logStream->Close();
    state.logStream.reset();
}

bool ApplyDayChange(PluginState& state) {
    const std::string today = DayFileName(state.env, 0);
    if (today != state.logFileName) {
        CloseDayFile(state);
        OpenDayFile(state, today);
        if (state.logStream != nullptr) state.logFileName = today;
    }
    return state.logStream != nullptr;
}

}  // namespace logpi
