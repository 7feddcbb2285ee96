// The eight exported entry points. Each one checks the state and its records,
// then hands over to the subsystem that owns the work. No exception crosses
// into the core: it is C, and an exception unwinding into it ends the process.
#include <new>

#include "logging/write_request.h"
#include "logpi/logpi.h"
#include "plugin/control_dispatch.h"
#include "plugin/identity.h"
#include "plugin/open_close.h"
#include "plugin/plugin_state.h"
#include "search/search_request.h"

using logpi::CurrentState;
using logpi::PluginState;

namespace {

void DescribeModule(ModuleDescriptor* descriptor) {
    descriptor->moduleId = logpi::kModuleId;
    for (uint32_t& word : descriptor->reserved12) word = 0;
    descriptor->typeFlags = 0x6000012;
    descriptor->reserved40 = 0;
    const uint8_t flags[6] = {0, 0, 1, 1, 0, 0};
    for (int i = 0; i < 6; ++i) descriptor->flags52[i] = flags[i];
    descriptor->status = LOGPI_OK;
}

}  // namespace

extern "C" {

int32_t Load(CoreRecord* core, ModuleDescriptor* descriptor) {
    PluginState* state = nullptr;
    try {
        state = new PluginState(logpi::Env::Default());
        LoadSettings(state->settings, state->env);
    } catch (...) {
        // Building the state needs memory and nothing else that can fail.
        delete state;
        state = nullptr;
    }
    delete CurrentState();
    CurrentState() = state;
    if (descriptor == nullptr) return 0;
    if (state == nullptr) {
        descriptor->status = LOGPI_NO_MEMORY;
        return 0;
    }
    state->callback = core != nullptr ? core->callback : nullptr;
    DescribeModule(descriptor);
    return 0;
}

int32_t Unload(void*, CallResult* result) {
    delete CurrentState();
    CurrentState() = nullptr;
    if (result != nullptr) result->statusA = LOGPI_OK;
    return LOGPI_OK;
}

int32_t Open(void*, CallResult* result) {
    PluginState* state = CurrentState();
    if (state == nullptr || result == nullptr) return LOGPI_OPEN_FAILED;
    try {
        return logpi::OpenLogging(*state, result);
    } catch (...) {
        result->statusA = 0;
        result->statusB = LOGPI_OPEN_FAILED;
        return LOGPI_OPEN_FAILED;
    }
}

int32_t Close(void*, CallResult* result) {
    PluginState* state = CurrentState();
    if (state == nullptr || result == nullptr) return LOGPI_OK;
    try {
        return logpi::CloseLogging(*state, result);
    } catch (...) {
        result->statusA = LOGPI_OK;
        return LOGPI_OK;
    }
}

int32_t Read(LogRequest* request, CallResult* result) {
    PluginState* state = CurrentState();
    if (state == nullptr || request == nullptr || result == nullptr) {
        if (result != nullptr) result->statusC = LOGPI_NOT_SUPPORTED;
        return LOGPI_NOT_SUPPORTED;
    }
    try {
        return logpi::HandleRead(*state, request, result);
    } catch (...) {
        result->statusC = LOGPI_NOT_SUPPORTED;
        return LOGPI_NOT_SUPPORTED;
    }
}

int32_t Write(LogRequest* request, CallResult* result) {
    PluginState* state = CurrentState();
    if (state == nullptr || request == nullptr || result == nullptr) {
        if (result != nullptr) result->statusC = LOGPI_NOT_SUPPORTED;
        return LOGPI_NOT_SUPPORTED;
    }
    try {
        return logpi::HandleWrite(*state, request, result);
    } catch (...) {
        result->statusC = LOGPI_NOT_SUPPORTED;
        return LOGPI_NOT_SUPPORTED;
    }
}

int32_t Seek(void*, CallResult* result) {
    if (result != nullptr) result->statusA = LOGPI_NOT_SUPPORTED;
    return LOGPI_NOT_SUPPORTED;
}

int32_t IOCTL(ControlRequest* request, CallResult* result) {
    PluginState* state = CurrentState();
    if (state == nullptr || request == nullptr || result == nullptr) return LOGPI_CONTROL_FAILED;
    return logpi::HandleControl(*state, request, result);
}

}  // extern "C"
