/*
 * Routes a callback without context to the newest recorder of the calling thread. Each recorder
 * remembers the one before it, so recorders of a thread must be destroyed in reverse order of
 * their creation.
 */
#include "host/core/core_recorder.h"

namespace logpi::host {
namespace {

// One pointer per thread: a callback on a thread without a recorder returns -1.
thread_local CoreRecorder* active = nullptr;

}  // namespace

CoreRecorder::CoreRecorder() : previous_(active) { active = this; }

CoreRecorder::~CoreRecorder() { active = previous_; }

int32_t CoreRecorder::Callback(CoreMessage* message, CoreReply* reply) {
    if (active == nullptr || message == nullptr || reply == nullptr) return -1;
    return active->Receive(*message, *reply);
}

void CoreRecorder::Refuse(size_t index, CoreVerdict verdict) {
    refusals_.emplace_back(index, verdict);
}

std::vector<std::string> CoreRecorder::texts() const {
    std::vector<std::string> all;
    all.reserve(messages_.size());
    for (const RecordedMessage& message : messages_) all.push_back(message.text);
    return all;
}

int32_t CoreRecorder::Receive(const CoreMessage& message, CoreReply& reply) {
    RecordedMessage recorded;
    recorded.record = message;
    recorded.reply = reply;
    if (message.text != nullptr) recorded.text.assign(message.text, message.length);

    CoreVerdict verdict;
    if (judge) verdict = judge(recorded);
    // Refusals override the judge, and the last one registered for an index wins. Indexes start at
    // 0, as the count rises only afterwards.
    for (const auto& [index, refusal] : refusals_) {
        if (index == messageCount_) verdict = refusal;
    }
    ++messageCount_;
    reply.status = verdict.replyStatus;
    if (onMessage) onMessage(recorded);
    // Moved last, because the hook above still reads the record.
    if (keepMessages) messages_.push_back(std::move(recorded));
    return verdict.result;
}

}  // namespace logpi::host
