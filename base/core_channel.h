// Messages from the plug-in to the core, through the callback handed over at Load.
#pragma once

#include <cstdint>
#include <string>

#include "logpi/logpi.h"

class TiXmlElement;

namespace logpi {

struct CoreAnswer {
    int32_t result;       // what the callback returned
    int32_t replyStatus;  // what it left in the reply record
};

class CoreChannel {
  public:
    CoreChannel() = default;
    explicit CoreChannel(CoreCallback callback) : callback_(callback) {}

    // Calls the core back with `text` (a zero byte follows it in a std::string),
    // on the calling thread, and returns when the core has answered. A channel
    // without a callback answers with a refusal: result and status -1.
    CoreAnswer SendToCore(const std::string& text, uint32_t destination, uint32_t messageClass,
                          uint32_t type) const;

  private:
    CoreCallback callback_ = nullptr;
};

// `content` inside the root that documents about the plug-in itself carry,
// <Tuka Delta="0">, printed compact after a bare declaration.
std::string SelfDescription(const TiXmlElement& content);

// The registration document, byte for byte.
std::string RegistrationDocument();
// Sends the registration; the answer is not examined.
void RegisterModule(const CoreChannel& core);

}  // namespace logpi
