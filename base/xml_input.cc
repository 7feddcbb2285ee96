/*
 * Measures how deep, wide and costly a document would be for TinyXML before letting TinyXML parse
 * it. ParseXml cuts the text at its first zero byte, derives the limits from what is left and,
 * unless the text is too short to break one, has MeasureXml run a DepthScanner over it. The
 * scanner walks the bytes with a single position that its Read and Skip steps move forward,
 * keeping open elements in a vector instead of recursing. When the encoding hangs on a
 * declaration, a second scan follows under the other reading and the larger figures count.
 */
#include "base/xml_input.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace logpi {

int TinyXmlCharLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

namespace {

bool IsWhiteSpace(unsigned char c) { return std::isspace(c) != 0 || c == '\n' || c == '\r'; }
// Bytes from 127 up count as letters, so a name may begin with or contain any byte of a multi-byte
// character; the zero that At returns past the end does not, which ends a name there.
bool IsAlpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
bool IsAlphaNum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }

// Follows TinyXML's own reading of the text step by step, so that what it
// counts is what the parser would recurse into: a simpler reading (quotes
// everywhere, "<? ... ?>") can be led astray by text that TinyXML reads
// differently, and then let a deep document through. Where TinyXML gives up,
// the scanner stops too.
class DepthScanner {
  public:
    DepthScanner(std::string_view text, XmlShape limits, TiXmlEncoding encoding,
                 TiXmlEncoding afterDeclaration)
        : text_(text), limits_(limits), encoding_(encoding), afterDeclaration_(afterDeclaration) {}

    XmlShape Scan();
    bool switchedEncoding() const { return switched_; }

  private:
    enum class Outcome { kFailed, kEmpty, kOpened };

    // Zero stands for the end: MeasureXml cuts the text before its first zero byte, so none occurs
    // inside. This lets the other steps look ahead, or jump past the end, without a bounds check.
    unsigned char At(size_t i) const {
        return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
    }
    bool Utf8() const { return encoding_ == TIXML_ENCODING_UTF8; }
    bool Equal(std::string_view tag, bool ignoreCase = false) const;
    void SkipWhiteSpace();
    void StepChar() { pos_ += Utf8() ? static_cast<size_t>(TinyXmlCharLength(At(pos_))) : 1; }
    bool ReadName(std::string_view* name);
    bool ReadAttribute();
    bool ReadText();
    bool ReadDeclaration();
    void SkipPast(std::string_view end);
    Outcome ReadStartTag(std::string_view* name);

    std::string_view text_;
    size_t pos_ = 0;
    XmlShape limits_;
    int widest_ = 0;
    long long comparisons_ = 0;
    TiXmlEncoding encoding_;
    TiXmlEncoding afterDeclaration_;
    bool switched_ = false;
};

bool DepthScanner::Equal(std::string_view tag, bool ignoreCase) const {
    for (size_t i = 0; i < tag.size(); ++i) {
        unsigned char c = At(pos_ + i);
        if (c == 0) return false;
        if (ignoreCase && c < 128) c = static_cast<unsigned char>(std::tolower(c));
        const unsigned char t = static_cast<unsigned char>(tag[i]);
        if (c != (ignoreCase ? std::tolower(t) : t)) return false;
    }
    return true;
}

void DepthScanner::SkipWhiteSpace() {
    while (At(pos_) != 0) {
        // In UTF-8 these three-byte sequences, the byte-order mark, U+FFFE and U+FFFF, are passed
        // over like blanks; in the other encodings the same bytes are ordinary characters.
        if (Utf8() && At(pos_) == 0xEF &&
            ((At(pos_ + 1) == 0xBB && At(pos_ + 2) == 0xBF) ||
             (At(pos_ + 1) == 0xBF && (At(pos_ + 2) == 0xBE || At(pos_ + 2) == 0xBF)))) {
            pos_ += 3;
        } else if (IsWhiteSpace(At(pos_))) {
            ++pos_;
        } else {
            break;
        }
    }
}

bool DepthScanner::ReadName(std::string_view* name) {
    const size_t start = pos_;
    if (!IsAlpha(At(pos_)) && At(pos_) != '_') return false;
    while (At(pos_) != 0 && (IsAlphaNum(At(pos_)) || At(pos_) == '_' || At(pos_) == '-' ||
                             At(pos_) == '.' || At(pos_) == ':')) {
        ++pos_;
    }
    if (name != nullptr) *name = text_.substr(start, pos_ - start);
    return At(pos_) != 0;
}

bool DepthScanner::ReadAttribute() {
    SkipWhiteSpace();
    if (At(pos_) == 0 || !ReadName(nullptr)) return false;
    SkipWhiteSpace();
    if (At(pos_) != '=') return false;
    ++pos_;
    SkipWhiteSpace();
    const unsigned char quote = At(pos_);
    if (quote == 0) return false;
    if (quote == '"' || quote == '\'') {
        ++pos_;
        // Entities hold no quote, so stepping through them byte by byte
        // lands where TinyXML does.
        while (At(pos_) != 0 && At(pos_) != quote) StepChar();
        if (At(pos_) == 0) return false;
        ++pos_;
        return At(pos_) != 0;
    }
    while (At(pos_) != 0 && !IsWhiteSpace(At(pos_)) && At(pos_) != '/' && At(pos_) != '>') {
        if (At(pos_) == '"' || At(pos_) == '\'') return false;
        ++pos_;
    }
    return true;
}

bool DepthScanner::ReadText() {
    SkipWhiteSpace();
    while (At(pos_) != 0 && At(pos_) != '<') {
        if (IsWhiteSpace(At(pos_))) {
            ++pos_;
        } else {
            // A lead byte takes its followers along unseen: in UTF-8 the bytes E9 3C 61 3E lose
            // their '<' and 'a' to one three-byte character, leaving only '>', while a single-byte
            // reading finds the tag "<a>" there.
            StepChar();
        }
    }
    return At(pos_) == '<' && At(pos_ + 1) != 0;
}

bool DepthScanner::ReadDeclaration() {
    pos_ += 5;
    while (At(pos_) != 0) {
        if (At(pos_) == '>') {
            ++pos_;
            return true;
        }
        SkipWhiteSpace();
        if (Equal("version", true) || Equal("encoding", true) || Equal("standalone", true)) {
            if (!ReadAttribute()) return false;
        } else {
            while (At(pos_) != 0 && At(pos_) != '>' && !IsWhiteSpace(At(pos_))) ++pos_;
        }
    }
    return false;
}

void DepthScanner::SkipPast(std::string_view end) {
    while (At(pos_) != 0 && !Equal(end)) ++pos_;
    if (At(pos_) != 0) pos_ += end.size();
}

DepthScanner::Outcome DepthScanner::ReadStartTag(std::string_view* name) {
    ++pos_;
    SkipWhiteSpace();
    if (!ReadName(name)) return Outcome::kFailed;
    int attributes = 0;
    while (At(pos_) != 0) {
        SkipWhiteSpace();
        if (At(pos_) == 0) return Outcome::kFailed;
        if (At(pos_) == '/') {
            ++pos_;
            if (At(pos_) != '>') return Outcome::kFailed;
            ++pos_;
            return Outcome::kEmpty;
        }
        if (At(pos_) == '>') {
            ++pos_;
            return Outcome::kOpened;
        }
        if (!ReadAttribute() || At(pos_) == 0) return Outcome::kFailed;
        // TinyXML looks for the new name among those already read.
        comparisons_ += attributes;
        // The count that breaks the limit is stored before failing, so Scan still returns it and
        // Within can tell: with a limit of 1024, the 1025th attribute leaves widest_ at 1025. Four
        // attributes add 0 + 1 + 2 + 3 = 6 comparisons.
        if (++attributes > widest_) widest_ = attributes;
        if (widest_ > limits_.attributes || comparisons_ > limits_.comparisons)
            return Outcome::kFailed;
    }
    return Outcome::kFailed;
}

XmlShape DepthScanner::Scan() {
    // The mark must be recognised before the first SkipWhiteSpace, which steps over it only in
    // UTF-8. It settles the encoding, so a later declaration switches nothing and one scan is
    // enough.
    if (encoding_ == TIXML_ENCODING_UNKNOWN && At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF) {
        encoding_ = TIXML_ENCODING_UTF8;
    }
    std::vector<std::string_view> open;
    int deepest = 0;
    SkipWhiteSpace();
    while (At(pos_) != 0) {
        if (At(pos_) != '<') {
            // Text ends the document at the top level.
            if (open.empty() || !ReadText()) break;
            SkipWhiteSpace();
            continue;
        }
        // At the top level "</" is not a closing tag; it falls through to the branch that skips to
        // the next '>'.
        if (!open.empty() && Equal("</")) {
            pos_ += 2;
            // Only a prefix is compared, but what follows must be '>' after optional blanks: with
            // "a" open, "</ab>" stops the scan at 'b'.
            if (!Equal(open.back())) break;
            pos_ += open.back().size();
            SkipWhiteSpace();
            if (At(pos_) != '>') break;
            ++pos_;
            open.pop_back();
        } else if (Equal("<?xml", true)) {
            if (!ReadDeclaration()) break;
            if (open.empty() && encoding_ == TIXML_ENCODING_UNKNOWN) {
                encoding_ = afterDeclaration_;
                switched_ = true;
            }
        } else if (Equal("<!--")) {
            pos_ += 4;
            SkipPast("-->");
        } else if (Equal("<![CDATA[")) {
            pos_ += 9;
            SkipPast("]]>");
            if (At(pos_) == 0) break;
        } else if (Equal("<!") || !(IsAlpha(At(pos_ + 1)) || At(pos_ + 1) == '_')) {
            // Any other "<!", and a '<' without the start of a name behind it, such as "<?php",
            // ends at the next '>', inside quotes or not.
            ++pos_;
            SkipPast(">");
        } else {
            std::string_view name;
            const Outcome outcome = ReadStartTag(&name);
            if (outcome == Outcome::kFailed) break;
            // The element itself counts as a level, even when empty: "<a><b/></a>" reaches 2. The
            // limit is tested before the push, so the vector never holds more than limits_.depth
            // names.
            const int depth = static_cast<int>(open.size()) + 1;
            if (depth > deepest) deepest = depth;
            if (deepest > limits_.depth) break;
            if (outcome == Outcome::kOpened) open.push_back(name);
        }
        SkipWhiteSpace();
    }
    return XmlShape{deepest, widest_, comparisons_};
}

bool Within(XmlShape shape, XmlShape limits) {
    return shape.depth <= limits.depth && shape.attributes <= limits.attributes &&
           shape.comparisons <= limits.comparisons;
}

}  // namespace

XmlShape MeasureXml(std::string_view text, XmlShape limits, TiXmlEncoding encoding) {
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    // Without a byte-order mark the first declaration decides the encoding;
    // rather than read its value as TinyXML would, take the larger reading.
    DepthScanner utf8(text, limits, encoding, TIXML_ENCODING_UTF8);
    const XmlShape shape = utf8.Scan();
    // A first scan already over a limit settles the matter, and one that met no deciding
    // declaration would only repeat itself.
    if (!utf8.switchedEncoding() || !Within(shape, limits)) return shape;
    DepthScanner legacy(text, limits, encoding, TIXML_ENCODING_LEGACY);
    const XmlShape other = legacy.Scan();
    // Each figure is the maximum on its own, so the result may match neither scan but is never
    // below either.
    return XmlShape{std::max(shape.depth, other.depth),
                    std::max(shape.attributes, other.attributes),
                    std::max(shape.comparisons, other.comparisons)};
}

int XmlNestingDepth(std::string_view text, int limit, TiXmlEncoding encoding) {
    const XmlShape limits{limit, std::numeric_limits<int>::max(),
                          std::numeric_limits<long long>::max()};
    return MeasureXml(text, limits, encoding).depth;
}

bool ParseXml(std::string_view text, TiXmlEncoding encoding, TiXmlDocument* document) {
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos) text = text.substr(0, zero);
    // Taken after the cut, so bytes behind a zero byte do not raise the comparison allowance,
    // which grows by eight for each byte.
    const XmlShape limits = XmlLimits(text.size());
    if (text.size() >= kShortestXmlOverALimit &&
        !Within(MeasureXml(text, limits, encoding), limits)) {
        document->Parse("", nullptr, encoding);  // leaves the document empty, in error
        return false;
    }
    // TinyXML steps over a whole UTF-8 sequence from its lead byte, also
    // over a terminating zero right behind it; the padding keeps it inside.
    std::string copy(text);
    // Even a four-byte lead in last place, at index n - 1, only leads to n + 3, the last of the
    // zeros added.
    copy.append(4, '\0');
    document->Parse(copy.c_str(), nullptr, encoding);
    return !document->Error();
}

}  // namespace logpi
