#include "plugin/xml_input.h"

#include <string>

namespace logpi {

// Not built yet: no depth limit.
bool ParseXml(std::string_view text, TiXmlEncoding encoding, TiXmlDocument* document) {
    const std::string copy(text);
    document->Parse(copy.c_str(), nullptr, encoding);
    return !document->Error();
}

}  // namespace logpi
