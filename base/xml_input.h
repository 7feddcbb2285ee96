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
// The names that check compares on one element at the cap.
inline constexpr long long kXmlComparisonsAtTheCap =
    static_cast<long long>(kMaxXmlAttributes) * (kMaxXmlAttributes - 1) / 2;

// What TinyXML reaches parsing a document, or may reach.
struct XmlShape {
    int depth = 0;
    int attributes = 0;
    long long comparisons = 0;
};

// Below the cap the check still grows with the square of the attributes per
// element: 4 MB of elements just under it took TinyXML 1.8 s. Its comparisons
// are held to four elements at the cap plus eight per byte of the document, so
// that its time stays linear in the document's size.
inline constexpr XmlShape XmlLimits(size_t documentBytes) {
    return XmlShape{kMaxXmlDepth, kMaxXmlAttributes,
                    4 * kXmlComparisonsAtTheCap + 8 * static_cast<long long>(documentBytes)};
}

// Every level the scan counts takes at least three bytes ("<a>" or "<a/>"),
// every attribute at least two ("a="): shorter documents stay within the
// limits (so few attributes make fewer comparisons than one element at the
// cap), and ParseXml skips the scan for them.
inline constexpr size_t kShortestXmlOverALimit =
    3 * (kMaxXmlDepth + 1) < 2 * (kMaxXmlAttributes + 1) ? 3 * (kMaxXmlDepth + 1)
                                                         : 2 * (kMaxXmlAttributes + 1);

// The bytes TinyXML takes as one character from `lead` in UTF-8 text: it
// steps over the continuation bytes without looking at them, so its idea of
// where a quote or a '<' stands depends on the encoding.
int TinyXmlCharLength(unsigned char lead);

// Parses `text` (read up to its first zero byte, as TinyXML does) into a
// fresh `document`. Returns false, as for a document that is not well-formed,
// when the parser reports an error, the text nests deeper than kMaxXmlDepth,
// an element carries more than kMaxXmlAttributes attributes or TinyXML would
// compare more attribute names than XmlLimits allows; in the last three cases
// the document reports an error too.
bool ParseXml(std::string_view text, TiXmlEncoding encoding, TiXmlDocument* document);

// The deepest element nesting, the most attributes on one element and the
// attribute-name comparisons of its duplicate check that TinyXML would reach
// parsing `text`, up to its first zero byte; the scan stops once any of them
// exceeds its limit.
XmlShape MeasureXml(std::string_view text, XmlShape limits,
                    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);

// Deepest element nesting that TinyXML would reach parsing `text` with
// `encoding`, counted up to the first zero byte; stops counting once `limit`
// is exceeded.
int XmlNestingDepth(std::string_view text, int limit,
                    TiXmlEncoding encoding = TIXML_ENCODING_UNKNOWN);

}  // namespace logpi
