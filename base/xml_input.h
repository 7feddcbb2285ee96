// The one way in for every incoming XML document.
#pragma once

#include <tinyxml.h>

#include <cstddef>
#include <string_view>

namespace logpi {

// TinyXML parses by recursion; deeper documents would overflow the stack.
inline constexpr int kMaxXmlDepth = 256;
// TinyXML looks for a duplicate of every attribute among those before it, so
// one element with tens of thousands of them holds the core up for seconds.
inline constexpr int kMaxXmlAttributes = 1024;
// Every level the scan counts takes at least three bytes ("<a>" or "<a/>"),
// every attribute at least two ("a="): shorter documents stay within both
// limits, and ParseXml skips the scan for them.
inline constexpr size_t kShortestXmlOverALimit =
    3 * (kMaxXmlDepth + 1) < 2 * (kMaxXmlAttributes + 1) ? 3 * (kMaxXmlDepth + 1)
                                                         : 2 * (kMaxXmlAttributes + 1);

// The bytes TinyXML takes as one character from `lead` in UTF-8 text: it
// steps over the continuation bytes without looking at them, so its idea of
// where a quote or a '<' stands depends on the encoding.
int TinyXmlCharLength(unsigned char lead);

// Parses `text` (read up to its first zero byte, as TinyXML does) into a
// fresh `document`. Returns false, as for a document that is not well-formed,
// when the parser reports an error, the text nests deeper than kMaxXmlDepth or
// an element carries more than kMaxXmlAttributes attributes; in the last two
// cases the document reports an error too.
bool ParseXml(std::string_view text, TiXmlEncoding encoding, TiXmlDocument* document);

// The deepest element nesting and the most attributes on one element that
// TinyXML would reach parsing `text`, up to its first zero byte; the scan
// stops once either exceeds its limit.
struct XmlShape {
    int depth = 0;
    int attributes = 0;
};
XmlShape MeasureXml(std::string_view text, XmlShape limits,
                    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);

// Deepest element nesting that TinyXML would reach parsing `text` with
// `encoding`, counted up to the first zero byte; stops counting once `limit`
// is exceeded.
int XmlNestingDepth(std::string_view text, int limit,
                    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);

}  // namespace logpi
