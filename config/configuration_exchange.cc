#include "config/configuration_exchange.h"

#include <tinyxml.h>
#include <wx/log.h>

#include "config/settings.h"
#include "plugin/core_channel.h"
#include "plugin/identity.h"
#include "plugin/plugin_state.h"

namespace logpi {
namespace {

TiXmlElement LogsElement(const Settings& settings) {
    TiXmlElement logs("Logs");
    logs.SetAttribute("ID", static_cast<int>(kModuleId));
    logs.SetAttribute("MaximumLogAge", settings.maximumLogAge);
    // SetDoubleAttribute prints with "%g"; the core reads six decimals.
    logs.SetAttribute("MinimumFreeBytes", ByteCountText(settings.minimumFreeBytes));
    for (const NamedLevel& level : kNamedLevels) {
        TiXmlElement element("Level");
        element.SetAttribute("Name", level.name);
        element.SetAttribute("Value", level.value);
        logs.InsertEndChild(element);
    }
    return logs;
}

std::string WrapLogs(const TiXmlElement& logs) {
    TiXmlElement root("Tuka");
    root.SetAttribute("Delta", 0);
    root.InsertEndChild(logs);
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("", "", ""));
    document.InsertEndChild(root);
    std::string text;
    text << document;
    return text;
}

}  // namespace

bool ApplyConfiguration(Settings& settings, Env& env, const TiXmlElement* root) {
    if (root == nullptr) return false;
    int delta = 0;
    if (root->QueryIntAttribute("Delta", &delta) != TIXML_SUCCESS || delta != 1) return false;
    const TiXmlElement* logs = root->FirstChildElement("Logs");
    if (logs == nullptr) return false;
    int id = 0;
    if (logs->QueryIntAttribute("ID", &id) != TIXML_SUCCESS || id != static_cast<int>(kModuleId)) {
        return false;
    }
    int age = 0;
    if (logs->QueryIntAttribute("MaximumLogAge", &age) == TIXML_SUCCESS) {
        settings.maximumLogAge = age;
        SaveSettings(settings, env);
    }
    double bytes = 0;
    if (logs->QueryDoubleAttribute("MinimumFreeBytes", &bytes) == TIXML_SUCCESS) {
        settings.minimumFreeBytes = ToByteCount(bytes);
        SaveSettings(settings, env);
    }
    return true;
}

std::string ConfigurationDocument(const Settings& settings) {
    return WrapLogs(LogsElement(settings));
}

void BroadcastConfiguration(const PluginState& state) {
    SendConfiguration(state, LogsElement(state.settings));
}

void SendConfiguration(const PluginState& state, const TiXmlElement& logs) {
    const CoreAnswer answer = SendToCore(state, WrapLogs(logs), 0, kClassControl, kTypeControl);
    if (answer.result != 0 || answer.replyStatus != 0) {
        wxLogError("LogPI: Failed to broadcast configuration to core.");
    }
}

}  // namespace logpi
