// Lets the exported entry points serve a state that a test built itself.
#pragma once

#include <cstdint>

#include "logpi/logpi.h"
#include "plugin/plugin_state.h"

namespace logpi::testing {

// Makes `state` the process-wide state for the life of the object.
class ScopedCurrentState {
  public:
    explicit ScopedCurrentState(PluginState& state) : previous_(CurrentState()) {
        CurrentState() = &state;
    }
    ~ScopedCurrentState() { CurrentState() = previous_; }
    ScopedCurrentState(const ScopedCurrentState&) = delete;
    ScopedCurrentState& operator=(const ScopedCurrentState&) = delete;

  private:
    PluginState* previous_;
};

// The entry points, called as the core calls them, on a state the test built.
inline int32_t CallOpen(PluginState& state, CallResult* result) {
    const ScopedCurrentState current(state);
    return ::Open(nullptr, result);
}
inline int32_t CallClose(PluginState& state, CallResult* result) {
    const ScopedCurrentState current(state);
    return ::Close(nullptr, result);
}
inline int32_t CallWrite(PluginState& state, const LogRequest* request, CallResult* result) {
    const ScopedCurrentState current(state);
    LogRequest copy = *request;
    return ::Write(&copy, result);
}
inline int32_t CallRead(PluginState& state, const LogRequest* request, CallResult* result) {
    const ScopedCurrentState current(state);
    LogRequest copy = *request;
    return ::Read(&copy, result);
}
inline int32_t CallControl(PluginState& state, const ControlRequest* request, CallResult* result) {
    const ScopedCurrentState current(state);
    ControlRequest copy = *request;
    return ::IOCTL(&copy, result);
}

}  // namespace logpi::testing
