#include "plugin/control_dispatch.h"

#include <tinyxml.h>

#include <string_view>

#include "config/configuration_exchange.h"
#include "plugin/plugin_state.h"
#include "plugin/xml_input.h"

namespace logpi {

int32_t HandleControl(PluginState& state, const ControlRequest* request, CallResult* result) {
    result->statusC = 0;
    if (request->kind != LOGPI_CONTROL_XML) {
        result->statusB = LOGPI_OK;
        return LOGPI_OK;
    }
    // A missing text is reported, never read through.
    if (request->text == nullptr && request->length != 0) {
        result->statusB = LOGPI_CONTROL_FAILED;
        return LOGPI_CONTROL_FAILED;
    }
    try {
        const std::string_view text = request->length != 0
                                          ? std::string_view(request->text, request->length)
                                          : std::string_view();
        TiXmlDocument document;
        const TiXmlElement* root = nullptr;
        if (ParseXml(text, TIXML_ENCODING_UNKNOWN, &document)) {
            root = document.FirstChildElement("Tuka");
        }
        if (ApplyConfiguration(state.settings, state.env, root)) BroadcastConfiguration(state);
        state.settings.moduleDirectory.ApplyModules(root);
    } catch (...) {
        result->statusB = LOGPI_CONTROL_FAILED;
        return LOGPI_CONTROL_FAILED;
    }
    result->statusB = LOGPI_OK;
    return LOGPI_OK;
}

}  // namespace logpi
