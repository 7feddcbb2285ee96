// Configuration documents between the core and the plug-in.
#pragma once

#include <string>

class TiXmlElement;

namespace logpi {

class CoreChannel;
class Env;
struct Settings;

// Applies a configuration message for this plug-in (Delta 1, Logs ID 524288)
// and saves after each value; true when the message was one, changed or not.
bool ApplyConfiguration(Settings& settings, Env& env, const TiXmlElement* root);
// The configuration document, byte for byte.
std::string ConfigurationDocument(const Settings& settings);
// Sends the configuration document; a refusal goes to wxLogError.
void BroadcastConfiguration(const Settings& settings, const CoreChannel& core);

}  // namespace logpi
