// Configuration documents between the core and the plug-in, and the level names.
#pragma once

#include <cstdint>
#include <string>

class TiXmlElement;

namespace logpi {

class Env;
struct PluginState;
struct Settings;

struct NamedLevel {
    const char* name;
    int32_t value;
};

inline constexpr NamedLevel kNamedLevels[] = {
    {"Verbose", 25}, {"Warning", 50}, {"Error", 75}, {"Critical", 100}};
inline constexpr int32_t kLevelVerbose = 25;
inline constexpr int32_t kLevelWarning = 50;

// Applies a configuration message for this plug-in (Delta 1, Logs ID 524288)
// and saves after each value; true when the message was one, changed or not.
bool ApplyConfiguration(Settings& settings, Env& env, const TiXmlElement* root);
// The configuration document, byte for byte.
std::string ConfigurationDocument(const Settings& settings);
void BroadcastConfiguration(const PluginState& state);
// Wraps `logs` into the document and sends it; reports a refusal to wxLogError.
void SendConfiguration(const PluginState& state, const TiXmlElement& logs);

}  // namespace logpi
