// The one state that every entry point shares, from Load to Unload.
#pragma once

#include "base/core_channel.h"
#include "base/env.h"
#include "config/settings.h"
#include "logging/day_log.h"
#include "plugin/open_close.h"

namespace logpi {

struct PluginState {
    explicit PluginState(Env& environment, CoreCallback callback = nullptr)
        : env(environment), core(callback), log(environment, settings) {}

    Env& env;
    CoreChannel core;
    Settings settings;
    // Reads its settings from `settings`, which is built before it.
    DayLog log;
    LifecycleLines lines;
};

// The process-wide pointer: null before Load and after Unload.
PluginState*& CurrentState();

}  // namespace logpi
