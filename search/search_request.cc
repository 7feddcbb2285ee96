/*
 * Turns a read request into a log search and its answer. HandleRead turns away requests it cannot
 * serve and passes the rest to Search, which parses the XML, takes the time range and level from
 * it and has WalkDayFiles fill a SearchReply. A document that fails a check on the way is dropped
 * without an answer.
 */
#include "search/search_request.h"

#include <tinyxml.h>

#include <string_view>

#include "base/xml_input.h"
#include "logging/day_log.h"
#include "search/day_file_walk.h"
#include "search/search_reply.h"

namespace logpi {
namespace {

// Writes to value only on success, so a caller can preset a default.
bool ReadInt(const TiXmlElement& element, const char* name, int* value) {
    int read = 0;
    if (element.QueryIntAttribute(name, &read) != TIXML_SUCCESS) return false;
    *value = read;
    return true;
}

// Runs the search a well-formed request asks for; ignores any other request.
void Search(const SearchSource& source, const CoreChannel& core, const LogRequest& request) {
    TiXmlDocument document;
    // The view is bounded by the given length, so the text needs no terminating zero.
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
    // TargetPluginID names a module to search for, but every module's lines are answered.
    int level = 0;
    // The result is ignored on purpose: a missing or malformed Level leaves the 0 set above.
    ReadInt(*logs, "Level", &level);
    if (id != static_cast<int>(LOGPI_MODULE_ID)) return;

    SearchReply reply(core, request.moduleId);
    reply.text.reserve(kSearchReplyReserve);
    WalkDayFiles(source, SearchFilter{start, end, level}, reply);
}

}  // namespace

int32_t HandleRead(const DayLog& log, const ModuleDirectory& modules, const CoreChannel& core,
                   const LogRequest& request) {
    if (request.readFlag == 0 || request.length == 0 || request.text == nullptr || !log.IsOpen()) {
        return LOGPI_NOT_SUPPORTED;
    }
    Search(SearchSource{log.env(), log.directory(), modules}, core, request);
    return LOGPI_OK;
}

}  // namespace logpi
