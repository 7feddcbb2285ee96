// Messages from the plug-in to the core, through the callback handed over at Load.
#pragma once

#include <cstdint>
#include <string>

class TiXmlElement;

namespace logpi {

struct PluginState;

inline constexpr uint32_t kClassControl = 0x100;
inline constexpr uint32_t kClassSearchResult = 0x40;
inline constexpr uint32_t kTypeControl = 0x1000010;
inline constexpr uint32_t kTypeSearchResult = 0x4000010;

struct CoreAnswer {
    int32_t result;       // what the callback returned
    int32_t replyStatus;  // what it left in the reply record
};

// Calls the core back with `text` (a zero byte follows it in a std::string).
// A state without a callback gets a refusal: result and status -1.
CoreAnswer SendToCore(const PluginState& state, const std::string& text, uint32_t destination,
                      uint32_t messageClass, uint32_t type);

// `content` inside the root that documents about the plug-in itself carry,
// <Tuka Delta="0">, printed compact after a bare declaration.
std::string SelfDescription(const TiXmlElement& content);

// The registration document, byte for byte.
std::string RegistrationDocument();
// Sends the registration; the answer is not examined.
void RegisterModule(const PluginState& state);

}  // namespace logpi
