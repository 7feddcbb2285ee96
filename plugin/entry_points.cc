// The eight exported entry points: the only code that writes status words
// into the core's records, and the only code that catches. Each one checks
// the state and its records, hands over to the subsystem that owns the work
// and writes what that returns where the records want it. No exception
// crosses into the core: it is C, and an exception unwinding into it ends the
// process.
#include "plugin/entry_points.h"

#include <cstdint>

#include "logging/write_request.h"
#include "logpi/logpi.h"
#include "plugin/control_dispatch.h"
#include "plugin/open_close.h"
#include "plugin/plugin_state.h"
#include "search/search_request.h"

using logpi::CurrentState;
using logpi::PluginState;

namespace {

// Entry-point calls under way: above 0, the core's callback is running inside
// one of them, on the stack of the call that sends.
int nesting = 0;
// IOCTL answers a configuration change through the callback; a core that
// answers that with another change would recurse without end.
constexpr int kMaxControlNesting = 4;

class CallScope {
  public:
    CallScope() { ++nesting; }
    ~CallScope() { --nesting; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// Load, Unload, Open and Close replace or tear down what the running call
// uses; Read from inside a search would interleave two walks in one reply.
bool InsideACall() { return nesting > 0; }

void DescribeModule(ModuleDescriptor* descriptor) {
    static constexpr uint8_t kFlags[6] = LOGPI_DESCRIPTOR_FLAGS;
    descriptor->moduleId = LOGPI_MODULE_ID;
    for (uint32_t& word : descriptor->reserved12) word = 0;
    descriptor->typeFlags = LOGPI_DESCRIPTOR_TYPE;
    descriptor->reserved40 = 0;
    for (int i = 0; i < 6; ++i) descriptor->flags52[i] = kFlags[i];
    descriptor->status = LOGPI_OK;
}

}  // namespace

namespace logpi {

int32_t LoadWith(Env& env, CoreRecord* core, ModuleDescriptor* descriptor) noexcept {
    if (InsideACall()) {
        if (descriptor != nullptr) descriptor->status = LOGPI_NO_MEMORY;
        return 0;
    }
    PluginState* state = nullptr;
    try {
        state = new PluginState(env, core != nullptr ? core->callback : nullptr);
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
    DescribeModule(descriptor);
    return 0;
}

}  // namespace logpi

extern "C" {

int32_t Load(CoreRecord* core, ModuleDescriptor* descriptor) noexcept {
    return logpi::LoadWith(logpi::Env::Default(), core, descriptor);
}

int32_t Unload(void*, CallResult* result) noexcept {
    if (InsideACall()) {
        if (result != nullptr) result->statusA = LOGPI_NOT_SUPPORTED;
        return LOGPI_NOT_SUPPORTED;
    }
    delete CurrentState();
    CurrentState() = nullptr;
    if (result != nullptr) result->statusA = LOGPI_OK;
    return LOGPI_OK;
}

int32_t Open(void*, CallResult* result) noexcept {
    PluginState* state = CurrentState();
    if (state == nullptr || result == nullptr) return LOGPI_OPEN_FAILED;
    if (InsideACall()) {
        result->statusB = LOGPI_OPEN_FAILED;
        return LOGPI_OPEN_FAILED;
    }
    const CallScope scope;
    int32_t status = LOGPI_OPEN_FAILED;
    try {
        status = logpi::OpenLogging(*state);
    } catch (...) {
    }
    result->statusA = LOGPI_OK;
    result->statusB = status;
    return status;
}

int32_t Close(void*, CallResult* result) noexcept {
    PluginState* state = CurrentState();
    if (state == nullptr || result == nullptr) return LOGPI_OK;
    if (InsideACall()) {
        result->statusA = LOGPI_NOT_SUPPORTED;
        return LOGPI_NOT_SUPPORTED;
    }
    const CallScope scope;
    try {
        logpi::CloseLogging(*state);
    } catch (...) {
    }
    result->statusA = LOGPI_OK;
    return LOGPI_OK;
}

int32_t Read(LogRequest* request, CallResult* result) noexcept {
    if (result == nullptr) return LOGPI_NOT_SUPPORTED;
    PluginState* state = CurrentState();
    int32_t status = LOGPI_NOT_SUPPORTED;
    if (state != nullptr && request != nullptr && !InsideACall()) {
        const CallScope scope;
        try {
            status = logpi::HandleRead(state->log, state->settings.moduleDirectory, state->core,
                                       *request);
        } catch (...) {
            status = LOGPI_NOT_SUPPORTED;
        }
    }
    result->statusC = status;
    return status;
}

int32_t Write(LogRequest* request, CallResult* result) noexcept {
    if (result == nullptr) return LOGPI_NOT_SUPPORTED;
    PluginState* state = CurrentState();
    // A read request is refused before anything else, and its count word kept.
    if (state != nullptr && request != nullptr && request->readFlag != 0) {
        result->statusC = LOGPI_NOT_SUPPORTED;
        return LOGPI_NOT_SUPPORTED;
    }
    int32_t status = LOGPI_NOT_SUPPORTED;
    if (state != nullptr && request != nullptr) {
        try {
            status = logpi::HandleWrite(state->log, state->settings, *request);
            result->count = 0;
        } catch (...) {
            status = LOGPI_NOT_SUPPORTED;
        }
    }
    result->statusC = status;
    return status;
}

int32_t Seek(void*, CallResult* result) noexcept {
    if (result != nullptr) result->statusA = LOGPI_NOT_SUPPORTED;
    return LOGPI_NOT_SUPPORTED;
}

int32_t IOCTL(ControlRequest* request, CallResult* result) noexcept {
    PluginState* state = CurrentState();
    if (state == nullptr || request == nullptr || result == nullptr) return LOGPI_CONTROL_FAILED;
    int32_t status = LOGPI_CONTROL_FAILED;
    if (nesting <= kMaxControlNesting) {
        const CallScope scope;
        try {
            status = logpi::HandleControl(*state, *request);
        } catch (...) {
            status = LOGPI_CONTROL_FAILED;
        }
    }
    result->statusC = 0;
    result->statusB = status;
    return status;
}

}  // extern "C"
