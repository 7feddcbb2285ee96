/*
 * Builds the plug-in's XML registration and passes it to the core through a callback.
 * RegisterModule gets the text from RegistrationDocument, which has SelfDescription wrap its
 * module list, and SendToCore puts it in a message record.
 */
#include "base/core_channel.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace logpi {

CoreAnswer CoreChannel::SendToCore(const std::string& text, uint32_t destination,
                                   uint32_t messageClass, uint32_t type) const {
    if (callback_ == nullptr) return {-1, -1};
    CoreMessage message;
    // Fields not set below, and any padding, reach the callback as zero.
    std::memset(&message, 0, sizeof message);
    message.size = sizeof message;
    message.version = LOGPI_MESSAGE_VERSION;
    message.length = static_cast<uint32_t>(text.size());
    // Borrowed from `text`: the pointer holds only while that string lives unchanged.
    message.text = text.c_str();
    message.sourceId = LOGPI_MODULE_ID;
    message.destinationId = destination;
    message.messageClass = messageClass;
    message.typeFlags = type;

    CoreReply reply;
    reply.size = sizeof reply;
    reply.version = LOGPI_MESSAGE_VERSION;
    // A callback that leaves the status alone is reported as 0.
    reply.status = 0;

    const int32_t result = callback_(&message, &reply);
    return {result, reply.status};
}

std::string SelfDescription(const TiXmlElement& content) {
    TiXmlElement root("Tuka");
    root.SetAttribute("Delta", 0);
    root.InsertEndChild(content);
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("", "", ""));
    // InsertEndChild stores a copy, so root must be complete by now.
    document.InsertEndChild(root);
    std::string text;
    text << document;
    return text;
}

std::string RegistrationDocument() {
    char version[64];
    // Four ints of at most 11 characters, three dots and the final zero need 48 bytes.
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", LOGPI_VERSION_MAJOR, LOGPI_VERSION_MINOR,
                  LOGPI_VERSION_REVISION, LOGPI_VERSION_BUILD);
    TiXmlElement module("Module");
    module.SetAttribute("Name", LOGPI_MODULE_NAME);
    module.SetAttribute("ID", static_cast<int>(LOGPI_MODULE_ID));
    module.SetAttribute("Version", version);
    TiXmlElement modules("Modules");
    modules.InsertEndChild(module);
    return SelfDescription(modules);
}

void RegisterModule(const CoreChannel& core) {
    core.SendToCore(RegistrationDocument(), 0, LOGPI_CLASS_CONTROL, LOGPI_TYPE_CONTROL);
}

}  // namespace logpi
