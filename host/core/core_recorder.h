// What a core receives: every message the plug-in sends through its callback,
// kept with its records and answered as the test or the tool decides. The
// callback carries no context pointer, so the newest recorder of a thread
// receives; destroying it hands the callback back to the one before.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

class CoreRecorder {
  public:
    CoreRecorder();
    virtual ~CoreRecorder();
    CoreRecorder(const CoreRecorder&) = delete;
    CoreRecorder& operator=(const CoreRecorder&) = delete;

    // The function to hand to the plug-in; it reaches the thread's active recorder.
    static int32_t Callback(CoreMessage* message, CoreReply* reply);

    // Decides the answer to each message; by default every message is accepted.
    std::function<CoreVerdict(const RecordedMessage&)> judge;
    // Told of every message as it arrives, after it was recorded, inside the callback.
    std::function<void(const RecordedMessage&)> onMessage;
    // Off: messages are passed to onMessage but not kept (long searches).
    bool keepMessages = true;

    // Refuses the message with this index (counted over the recorder's life).
    void Refuse(size_t index, CoreVerdict verdict);

    const std::vector<RecordedMessage>& messages() const { return messages_; }
    // The texts of the kept messages, in order.
    std::vector<std::string> texts() const;
    void ClearMessages() { messages_.clear(); }
    size_t messageCount() const { return messageCount_; }

  private:
    int32_t Receive(const CoreMessage& message, CoreReply& reply);

    CoreRecorder* previous_;
    std::vector<RecordedMessage> messages_;
    std::vector<std::pair<size_t, CoreVerdict>> refusals_;
    size_t messageCount_ = 0;
};

}  // namespace logpi::host
