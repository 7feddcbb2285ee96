#include "plugin/open_close.h"

#include <string>

#include "config/configuration_exchange.h"
#include "logging/day_file.h"
#include "logging/log_line.h"
#include "logging/message_format.h"
#include "plugin/core_channel.h"
#include "plugin/identity.h"
#include "plugin/plugin_state.h"

namespace logpi {
namespace {

std::string StartLine() {
    static TranslatedFormat format("Starting Log Manager %d.%d.%d.%d.");
    FormatArgument args[4];
    args[0].number = kVersionMajor;
    args[1].number = kVersionMinor;
    args[2].number = kVersionRevision;
    args[3].number = kVersionBuild;
    std::string line;
    AppendFormatted(&line, format.Get(), args, 4);
    return line;
}

std::string StopLine() {
    static TranslatedFormat format("Stopping Log Manager.");
    std::string line;
    AppendFormatted(&line, format.Get(), nullptr, 0);
    return line;
}

}  // namespace

int32_t OpenLogging(PluginState& state, CallResult* result) {
    // A second Open starts afresh on today's file; the old one gets no stop line.
    CloseDayFile(state);
    int32_t status = LOGPI_OPEN_FAILED;
    if (PrepareLogDirectory(state)) {
        state.logFileName = DayFileName(state.env, 0);
        OpenDayFile(state, state.logFileName);
        if (state.logStream != nullptr) {
            WriteLogLine(state, kModuleId, kLevelWarning, 0, StartLine());
            status = LOGPI_OK;
        }
    }
    RegisterModule(state);
    BroadcastConfiguration(state);
    result->statusA = LOGPI_OK;
    result->statusB = status;
    return status;
}

int32_t CloseLogging(PluginState& state, CallResult* result) {
    if (state.logStream != nullptr && ApplyDayChange(state)) {
        WriteLogLine(state, kModuleId, kLevelWarning, 0, StopLine());
        CloseDayFile(state);
    }
    result->statusA = LOGPI_OK;
    return LOGPI_OK;
}

}  // namespace logpi
