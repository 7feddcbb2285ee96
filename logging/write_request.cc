/*
 * Turns one write request into lines of the day file. HandleWrite settles which file is current
 * before retention and writing touch it, then chooses the XML or the text path from the type
 * flags. Both paths take their bytes from RequestText and end in WriteLogLine, whose failures are
 * folded into one status.
 */
#include "logging/write_request.h"

#include <tinyxml.h>

#include <string_view>

#include "base/xml_input.h"
#include "config/settings.h"
#include "logging/day_log.h"
#include "logging/retention.h"

namespace logpi {
namespace {

std::string_view RequestText(const LogRequest& request) {
    // With the sentinel the text must end in a zero byte and is measured here; any other length is
    // taken as it stands.
    if (request.length == LOGPI_LENGTH_UP_TO_ZERO) return std::string_view(request.text);
    return std::string_view(request.text, request.length);
}

// False when a message's line could not be stored.
bool StoreXmlMessages(DayLog& log, const Settings& settings, const LogRequest& request) {
    TiXmlDocument document;
    // Text that does not parse stores nothing and still counts as stored, so the sender gets
    // LOGPI_OK.
    if (!ParseXml(RequestText(request), TIXML_ENCODING_UNKNOWN, &document)) return true;
    const TiXmlNode* container = document.FirstChildElement("Tuka");
    // Without a Tuka root, log_msg elements at the top of the document are taken.
    if (container == nullptr) container = &document;
    bool stored = true;
    for (const TiXmlNode* node = container->FirstChildElement("log_msg"); node != nullptr;
         node = container->IterateChildren("log_msg", node)) {
        const TiXmlElement* message = node->ToElement();
        if (message == nullptr) break;
        int level = 0;
        if (message->QueryIntAttribute("level", &level) != TIXML_SUCCESS) {
            level = settings.defaultLevel;
        }
        int time = 0;
        if (message->QueryIntAttribute("Time", &time) != TIXML_SUCCESS) time = 0;
        if (const TiXmlNode* content = message->FirstChild()) {
            // The call stands left of && so that one failed line does not keep later messages from
            // being written.
            stored = log.WriteLogLine(request.moduleId, level, time, content->ValueStr()) && stored;
        }
    }
    return stored;
}

}  // namespace

int32_t HandleWrite(DayLog& log, const Settings& settings, const LogRequest& request) {
    // A day change whose file cannot be opened is tried again by the next Write.
    if (!log.ApplyDayChange()) return LOGPI_NOT_SUPPORTED;
    PurgeLogFiles(log, settings);
    bool stored = true;
    if (request.length != 0 && request.text != nullptr) {
        // The XML flag wins when both are set; with neither, nothing is written and the answer is
        // LOGPI_OK.
        if (request.typeFlags & LOGPI_TYPE_XML) {
            stored = StoreXmlMessages(log, settings, request);
        } else if (request.typeFlags & LOGPI_TYPE_TEXT) {
            stored =
                log.WriteLogLine(request.moduleId, settings.defaultLevel, 0, RequestText(request));
        }
    }
    // A message that is not in the file is not acknowledged.
    return stored ? LOGPI_OK : LOGPI_NOT_SUPPORTED;
}

}  // namespace logpi
