// The one state that every entry point shares, from Load to Unload.
#pragma once

#include <memory>
#include <string>

#include "config/settings.h"
#include "logpi/logpi.h"
#include "plugin/env.h"

namespace logpi {

struct PluginState {
    explicit PluginState(Env& environment) : env(environment) {}

    CoreCallback callback = nullptr;
    // Null whenever no log file is open.
    std::unique_ptr<WritableFile> logStream;
    // The last write to logStream failed and may have left a partial line.
    bool logLineCut = false;
    // Day-file name of the file logStream writes to.
    std::string logFileName;
    // Absolute, ending in "/" once prepared.
    std::string logDirectory;
    Settings settings;
    Env& env;
};

// The process-wide pointer: null before Load and after Unload.
PluginState*& CurrentState();

}  // namespace logpi
