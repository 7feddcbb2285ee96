// The one way in for every incoming XML document.
#pragma once

#include <tinyxml.h>

#include <string_view>

namespace logpi {

// TinyXML parses by recursion; deeper documents would overflow the stack.
inline constexpr int kMaxXmlDepth = 256;

// Parses `text` (read up to its first zero byte, as TinyXML does) into a
// fresh `document`. Returns false, as for a document that is not well-formed,
// when the parser reports an error or the text nests deeper than kMaxXmlDepth;
// in the second case the document reports an error too.
bool ParseXml(std::string_view text, TiXmlEncoding encoding, TiXmlDocument* document);

// Deepest element nesting that TinyXML would reach parsing `text` with
// `encoding`, counted up to the first zero byte; stops counting once `limit`
// is exceeded.
int XmlNestingDepth(std::string_view text, int limit,
                    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);

}  // namespace logpi
