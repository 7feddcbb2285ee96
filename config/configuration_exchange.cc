/*
 * Builds the XML document that carries two settings and the named levels to the core, and applies
 * a change that arrives in the same Logs element. An incoming document passes its checks before
 * any setting is touched; then each value it holds is stored and saved by itself. Outgoing text
 * comes from ConfigurationDocument, which BroadcastConfiguration sends as a control message.
 * Applying a change does not broadcast it; that is a separate call.
 */
#include "config/configuration_exchange.h"

#include <tinyxml.h>

#include "base/core_channel.h"
#include "base/wx_error_log.h"
#include "config/settings.h"

namespace logpi {
namespace {

TiXmlElement LogsElement(const Settings& settings) {
    TiXmlElement logs("Logs");
    logs.SetAttribute("ID", static_cast<int>(LOGPI_MODULE_ID));
    logs.SetAttribute("MaximumLogAge", settings.maximumLogAge);
    // SetDoubleAttribute prints with "%g"; the core reads six decimals.
    logs.SetAttribute("MinimumFreeBytes", ByteCountText(settings.minimumFreeBytes));
    const auto addLevel = [&logs](const char* name, int value) {
        TiXmlElement element("Level");
        element.SetAttribute("Name", name);
        element.SetAttribute("Value", value);
        logs.InsertEndChild(element);
    };
#define LOGPI_ADD_LEVEL(name, value) addLevel(name, value);
    LOGPI_NAMED_LEVELS(LOGPI_ADD_LEVEL)
#undef LOGPI_ADD_LEVEL
    return logs;
}

}  // namespace

bool ApplyConfiguration(Settings& settings, Env& env, const TiXmlElement* root) {
    if (root == nullptr) return false;
    int delta = 0;
    if (root->QueryIntAttribute("Delta", &delta) != TIXML_SUCCESS || delta != 1) return false;
    const TiXmlElement* logs = root->FirstChildElement("Logs");
    if (logs == nullptr) return false;
    int id = 0;
    if (logs->QueryIntAttribute("ID", &id) != TIXML_SUCCESS ||
        id != static_cast<int>(LOGPI_MODULE_ID)) {
        return false;
    }
    // A change goes on top of what the file holds, once it can be read.
    RereadSettings(settings, env);
    int age = 0;
    // An absent or non-numeric attribute leaves its setting alone. While logpi.xml stays
    // unreadable, the new value holds in memory only, since SaveSettings then writes nothing.
    if (logs->QueryIntAttribute("MaximumLogAge", &age) == TIXML_SUCCESS) {
        settings.maximumLogAge = age;
        SaveSettings(settings, env);
    }
    double bytes = 0;
    if (logs->QueryDoubleAttribute("MinimumFreeBytes", &bytes) == TIXML_SUCCESS) {
        // Scanned as a double, so "5e9" gives 5000000000; ToByteCount turns a negative value into
        // 0.
        settings.minimumFreeBytes = ToByteCount(bytes);
        SaveSettings(settings, env);
    }
    return true;
}

std::string ConfigurationDocument(const Settings& settings) {
    return SelfDescription(LogsElement(settings));
}

void BroadcastConfiguration(const Settings& settings, const CoreChannel& core) {
    const CoreAnswer answer = core.SendToCore(ConfigurationDocument(settings), 0,
                                              LOGPI_CLASS_CONTROL, LOGPI_TYPE_CONTROL);
    // Either a failed send or a refusing reply counts; the caller learns of neither.
    if (answer.result != 0 || answer.replyStatus != 0) {
        LogErrorToWx("LogPI: Failed to broadcast configuration to core.");
    }
}

}  // namespace logpi
