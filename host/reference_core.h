// The reference core: drives a plug-in through its entry points as a core
// would and records every message the plug-in sends back. Tests, benchmarks
// and logcore share it. One core is active per thread at a time, since the
// plug-in's callback carries no context pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/plugin_library.h"
#include "logpi/logpi.h"

namespace logpi::host {

struct RecordedMessage {
    // A copy of the record; its text pointer is not valid after the callback.
    CoreMessage record;
    CoreReply reply;
    std::string text;
};

// How the core answers one message: the callback's return value and the
// status it leaves in the reply.
struct CoreVerdict {
    int32_t result = 0;
    int32_t replyStatus = 0;
};

class ReferenceCore {
  public:
    explicit ReferenceCore(PluginLibrary& plugin);
    ~ReferenceCore();
    ReferenceCore(const ReferenceCore&) = delete;
    ReferenceCore& operator=(const ReferenceCore&) = delete;

    // Decides the answer to each message; by default every message is accepted.
    std::function<CoreVerdict(const RecordedMessage&)> judge;
    // Told of every message as it arrives, after it was recorded.
    std::function<void(const RecordedMessage&)> onMessage;
    // Off: messages are passed to onMessage but not kept (long searches).
    bool keepMessages = true;

    // Refuses the message with this index (counted over the core's life).
    void Refuse(size_t index, CoreVerdict verdict);

    const std::vector<RecordedMessage>& messages() const { return messages_; }
    void ClearMessages() { messages_.clear(); }
    size_t messageCount() const { return messageCount_; }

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
    static int32_t Dispatch(CoreMessage* message, CoreReply* reply);
    int32_t Receive(const CoreMessage& message, CoreReply& reply);

    PluginLibrary& plugin_;
    ReferenceCore* previous_;
    std::vector<RecordedMessage> messages_;
    std::vector<std::pair<size_t, CoreVerdict>> refusals_;
    size_t messageCount_ = 0;
    CallResult result_{};
    ModuleDescriptor descriptor_{};
};

}  // namespace logpi::host
