#include "logging/retention.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "config/configuration_exchange.h"
#include "logging/day_file.h"
#include "logging/log_line.h"
#include "plugin/identity.h"
#include "plugin/plugin_state.h"

namespace logpi {
namespace {

int CompareIgnoringCase(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Writes the purge line, then removes the entry. Removal unlinks the name
// only: a directory named like a day file stays, a symbolic link goes
// without its target.
void Purge(PluginState& state, int32_t level, std::string_view name, std::string* scratch) {
    scratch->assign("Purging log file ");
    scratch->append(name.data(), name.size());
    scratch->push_back('.');
    WriteLogLine(state, kModuleId, level, 0, *scratch);
    scratch->assign(state.logDirectory);
    scratch->append(name.data(), name.size());
    state.env.RemoveFile(*scratch);
}

struct AgePass {
    PluginState& state;
    std::string cutoff;
    std::string scratch;
};

bool FreeSpaceIsShort(PluginState& state, const std::string& directory) {
    uint64_t free = 0;
    return state.env.FreeDiskSpace(directory, &free) && free < state.settings.minimumFreeBytes;
}

}  // namespace

bool IsDayFileName(std::string_view name) {
    if (name.size() != 12) return false;
    for (size_t i = 0; i < 8; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    return CompareIgnoringCase(name.substr(8), ".txt") == 0;
}

void PurgeLogFiles(PluginState& state) {
    // The open file is spared in both passes: a negative age limit would
    // otherwise put today's file before the cutoff.
    AgePass age{state, DayFileName(state.env, state.settings.maximumLogAge), std::string()};
    // One pointer of capture keeps the callback free of heap allocation.
    const bool listed = state.env.ListDirectory(state.logDirectory, [&age](std::string_view name) {
        if (IsDayFileName(name) && CompareIgnoringCase(name, age.cutoff) < 0 &&
            CompareIgnoringCase(name, age.state.logFileName) != 0) {
            Purge(age.state, kLevelVerbose, name, &age.scratch);
        }
        return true;
    });
    if (!listed) {
        WriteLogLine(state, kModuleId, kLevelWarning, 0,
                     "Failed to open directory to purge old log files.");
        return;
    }

    std::string directory = state.logDirectory;
    if (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (!FreeSpaceIsShort(state, directory)) return;

    std::vector<std::string> names;
    const bool relisted =
        state.env.ListDirectory(state.logDirectory, [&names, &state](std::string_view name) {
            if (IsDayFileName(name) && CompareIgnoringCase(name, state.logFileName) != 0) {
                names.emplace_back(name);
            }
            return true;
        });
    if (!relisted) return;
    std::sort(names.begin(), names.end());
    std::string scratch;
    for (const std::string& name : names) {
        Purge(state, kLevelWarning, name, &scratch);
        if (!FreeSpaceIsShort(state, directory)) return;
    }
}

}  // namespace logpi
