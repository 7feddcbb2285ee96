#include "search/search_request.h"

#include <tinyxml.h>

#include <string_view>

#include "plugin/identity.h"
#include "plugin/plugin_state.h"
#include "plugin/xml_input.h"
#include "search/day_file_walk.h"
#include "search/search_reply.h"

namespace logpi {
namespace {

bool ReadInt(const TiXmlElement& element, const char* name, int* value) {
    int read = 0;
    if (element.QueryIntAttribute(name, &read) != TIXML_SUCCESS) return false;
    *value = read;
    return true;
}

// Runs the search a well-formed request asks for; ignores any other request.
void Search(PluginState& state, const LogRequest& request) {
    TiXmlDocument document;
    const std::string_view text(request.text, request.length);
    if (!ParseXml(text, TIXML_DEFAULT_ENCODING, &document)) return;
    const TiXmlElement* root = document.FirstChildElement("Tuka");
    if (root == nullptr) return;
    int type, start, end;
    if (!ReadInt(*root, "Type", &type) || !ReadInt(*root, "Start", &start) ||
        !ReadInt(*root, "End", &end)) {
        return;
    }
    const TiXmlElement* logs = root->FirstChildElement("Logs");
    if (logs == nullptr) return;
    int id;
    if (!ReadInt(*logs, "ID", &id)) return;
    int targetPluginId = 0, level = 0;
    ReadInt(*logs, "TargetPluginID", &targetPluginId);
    ReadInt(*logs, "Level", &level);
    if (id != static_cast<int>(kModuleId)) return;

    SearchReply reply(state, request.moduleId);
    reply.text.reserve(kSearchReplyReserve);
    WalkDayFiles(reply, start, end, targetPluginId, level);
}

}  // namespace

int32_t HandleRead(PluginState& state, const LogRequest* request, CallResult* result) {
    int32_t status = LOGPI_OK;
    if (request->readFlag == 0 || request->length == 0 || request->text == nullptr ||
        state.logStream == nullptr) {
        status = LOGPI_NOT_SUPPORTED;
    } else {
        Search(state, *request);
    }
    result->statusC = status;
    return status;
}

}  // namespace logpi
