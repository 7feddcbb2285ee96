// The reference core: drives a plug-in through its entry points as a core
// would and records every message the plug-in sends back. Tests, benchmarks
// and logcore share it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/core_recorder.h"
#include "host/core/plugin_library.h"
#include "logpi/logpi.h"

namespace logpi::host {

class ReferenceCore : public CoreRecorder {
  public:
    explicit ReferenceCore(PluginLibrary& plugin) : plugin_(plugin) {}

    // Each returns the entry point's return value; the filled record is kept
    // in lastResult() or descriptor().
    int32_t Load();
    int32_t Unload();
    int32_t Open();
    int32_t Close();
    int32_t Seek();
    int32_t Write(uint32_t senderId, uint32_t typeFlags, std::string_view text);
    int32_t WriteXml(uint32_t senderId, std::string_view text) {
        return Write(senderId, LOGPI_TYPE_XML, text);
    }
    int32_t WriteText(uint32_t senderId, std::string_view text) {
        return Write(senderId, LOGPI_TYPE_TEXT, text);
    }
    int32_t Read(uint32_t senderId, std::string_view request);
    int32_t Control(std::string_view text, uint32_t kind = LOGPI_CONTROL_XML);

    // Raw calls with records the caller prepared.
    int32_t CallWrite(LogRequest* request, CallResult* result);
    int32_t CallRead(LogRequest* request, CallResult* result);
    int32_t CallControl(ControlRequest* request, CallResult* result);

    const CallResult& lastResult() const { return result_; }
    const ModuleDescriptor& descriptor() const { return descriptor_; }

    // Records as a core fills them before a call.
    static CallResult FreshResult();
    static LogRequest MakeLogRequest(bool read, uint32_t senderId, uint32_t typeFlags,
                                     std::string_view text);
    static ControlRequest MakeControlRequest(std::string_view text,
                                             uint32_t kind = LOGPI_CONTROL_XML);

  private:
    PluginLibrary& plugin_;
    CallResult result_{};
    ModuleDescriptor descriptor_{};
};

}  // namespace logpi::host
