/*
 * Wraps a text in a message record and passes it to the core's callback, synchronously.
 * RegistrationDocument builds the text that RegisterModule sends this way.
 */
#include "plugin/core_channel.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "plugin/identity.h"
#include "plugin/plugin_state.h"

namespace logpi {

CoreAnswer SendToCore(const PluginState& state, const std::string& text, uint32_t destination,
                      uint32_t messageClass, uint32_t type) {
    if (state.callback == nullptr) return {-1, -1};
    CoreMessage message;
    // Fields not set below reach the core as zero.
    std::memset(&message, 0, sizeof message);
    message.size = sizeof message;
    message.version = 1;
    message.length = static_cast<uint32_t>(text.size());
    // Borrowed from the caller's string, which has to live until the callback returns.
    message.text = text.c_str();
    message.sourceId = kModuleId;
    message.destinationId = destination;
    message.messageClass = messageClass;
    message.typeFlags = type;

    CoreReply reply;
    reply.size = sizeof reply;
    reply.version = 1;
    // Preset, so a callback that leaves the reply alone yields status 0.
    reply.status = 0;

    const int32_t result = state.callback(&message, &reply);
    return {result, reply.status};
}

std::string RegistrationDocument() {
    char version[64];
    // Gives "8.2.2.108683"; four ints of at most 11 characters, three dots and the zero byte need
    // 48 bytes.
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", kVersionMajor, kVersionMinor,
                  kVersionRevision, kVersionBuild);
    TiXmlElement module("Module");
    module.SetAttribute("Name", kModuleName);
    module.SetAttribute("ID", static_cast<int>(kModuleId));
    module.SetAttribute("Version", version);
    TiXmlElement modules("Modules");
    // InsertEndChild stores a copy, so each element must be complete before it goes into its
    // parent: module, then modules, then root.
    modules.InsertEndChild(module);
    TiXmlElement root("Tuka");
    root.SetAttribute("Delta", 0);
    root.InsertEndChild(modules);
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("", "", ""));
    document.InsertEndChild(root);
    std::string text;
    text << document;
    return text;
}

void RegisterModule(const PluginState& state) {
    SendToCore(state, RegistrationDocument(), 0, kClassControl, kTypeControl);
}

}  // namespace logpi
