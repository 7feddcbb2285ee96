/*
 * Parses a control text and offers its Tuka root first to the configuration, then to the module
 * directory, broadcasting the configuration in between if it reports a change.
 */
#include "plugin/control_dispatch.h"

#include <tinyxml.h>

#include <string_view>

#include "base/xml_input.h"
#include "config/configuration_exchange.h"
#include "plugin/plugin_state.h"

namespace logpi {

int32_t HandleControl(PluginState& state, const ControlRequest& request) {
    if (request.kind != LOGPI_CONTROL_XML) return LOGPI_OK;
    // A missing text is reported, never read through.
    if (request.text == nullptr && request.length != 0) return LOGPI_CONTROL_FAILED;
    const std::string_view text =
        request.length != 0 ? std::string_view(request.text, request.length) : std::string_view();
    TiXmlDocument document;
    const TiXmlElement* root = nullptr;
    // A failed parse or another root leaves `root` null; both receivers are still called, and the
    // request is answered with LOGPI_OK.
    if (ParseXml(text, TIXML_ENCODING_UNKNOWN, &document))
        root = document.FirstChildElement("Tuka");
    if (ApplyConfiguration(state.settings, state.env, root)) {
        BroadcastConfiguration(state.settings, state.core);
    }
    state.settings.moduleDirectory.ApplyModules(root);
    return LOGPI_OK;
}

}  // namespace logpi
