#include "logging/write_request.h"

#include <tinyxml.h>

#include <cstring>
#include <string_view>

#include "logging/day_file.h"
#include "logging/log_line.h"
#include "logging/retention.h"
#include "plugin/plugin_state.h"
#include "plugin/xml_input.h"

namespace logpi {
namespace {

// The core's mark for a text that ends at its first zero byte.
constexpr uint32_t kUpToZeroByte = 0xFFFFFFFF;

std::string_view RequestText(const LogRequest& request) {
    if (request.length == kUpToZeroByte) return std::string_view(request.text);
    return std::string_view(request.text, request.length);
}

void StoreXmlMessages(PluginState& state, const LogRequest& request) {
    TiXmlDocument document;
    if (!ParseXml(RequestText(request), TIXML_ENCODING_UNKNOWN, &document)) return;
    const TiXmlNode* container = document.FirstChildElement("Tuka");
    if (container == nullptr) container = &document;
    for (const TiXmlNode* node = container->FirstChildElement("log_msg"); node != nullptr;
         node = container->IterateChildren("log_msg", node)) {
        const TiXmlElement* message = node->ToElement();
        if (message == nullptr) break;
        int level = 0;
        if (message->QueryIntAttribute("level", &level) != TIXML_SUCCESS) {
            level = state.settings.defaultLevel;
        }
        int time = 0;
        if (message->QueryIntAttribute("Time", &time) != TIXML_SUCCESS) time = 0;
        if (const TiXmlNode* content = message->FirstChild()) {
            WriteLogLine(state, request.moduleId, level, time, content->ValueStr());
        }
    }
}

}  // namespace

int32_t HandleWrite(PluginState& state, const LogRequest* request, CallResult* result) {
    if (request->readFlag != 0) {
        result->statusC = LOGPI_NOT_SUPPORTED;
        return LOGPI_NOT_SUPPORTED;
    }
    // A failed day change leaves no file open until the next Open.
    if (state.logStream == nullptr || !ApplyDayChange(state)) {
        result->statusC = LOGPI_NOT_SUPPORTED;
        result->count = 0;
        return LOGPI_NOT_SUPPORTED;
    }
    PurgeLogFiles(state);
    if (request->length != 0 && request->text != nullptr) {
        if (request->typeFlags & LOGPI_TYPE_XML) {
            StoreXmlMessages(state, *request);
        } else if (request->typeFlags & LOGPI_TYPE_TEXT) {
            WriteLogLine(state, request->moduleId, state.settings.defaultLevel, 0,
                         RequestText(*request));
        }
    }
    result->statusC = LOGPI_OK;
    result->count = 0;
    return LOGPI_OK;
}

}  // namespace logpi
