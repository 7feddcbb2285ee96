/*
 * Brackets a logging session with a start and a stop line, both written through the day log under
 * the plug-in's own module id.
 */
#include "plugin/open_close.h"

#include "config/configuration_exchange.h"
#include "plugin/plugin_state.h"

namespace logpi {

LifecycleLines::LifecycleLines()
    : start_("Starting Log Manager %d.%d.%d.%d."), stop_("Stopping Log Manager.") {}

std::string LifecycleLines::Start() {
    FormatArgument args[4];
    // The order of the arguments follows the four placeholders of the start text.
    args[0].number = LOGPI_VERSION_MAJOR;
    args[1].number = LOGPI_VERSION_MINOR;
    args[2].number = LOGPI_VERSION_REVISION;
    args[3].number = LOGPI_VERSION_BUILD;
    std::string line;
    AppendFormatted(&line, start_.Get(), args, 4);
    return line;
}

std::string LifecycleLines::Stop() {
    std::string line;
    AppendFormatted(&line, stop_.Get(), nullptr, 0);
    return line;
}

int32_t OpenLogging(PluginState& state) {
    DayLog& log = state.log;
    // A second Open starts afresh on today's file; the old one gets no stop line.
    log.CloseDayFile();
    int32_t status = LOGPI_OPEN_FAILED;
    // The directory is prepared first; if that fails, no file is opened.
    if (log.PrepareDirectory() && log.OpenDayFile(log.DayFileName())) {
        // The result is ignored: an open file alone makes the status LOGPI_OK.
        log.WriteLogLine(LOGPI_MODULE_ID, LOGPI_LEVEL_WARNING, 0, state.lines.Start());
        status = LOGPI_OK;
    }
    RegisterModule(state.core);
    BroadcastConfiguration(state.settings, state.core);
    return status;
}

void CloseLogging(PluginState& state) {
    DayLog& log = state.log;
    // After midnight this moves to the new day's file before the stop line; if it fails, the line
    // is dropped.
    if (log.ApplyDayChange()) {
        log.WriteLogLine(LOGPI_MODULE_ID, LOGPI_LEVEL_WARNING, 0, state.lines.Stop());
    }
    log.CloseDayFile();
}

}  // namespace logpi
