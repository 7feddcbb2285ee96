// Shared by the reliability tests that drive the plug-in from inside: request
// records, the recording core, and day-file line checks.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "host/core/core_recorder.h"
#include "host/core/reference_core.h"
#include "logpi/logpi.h"

namespace logpi::reliability {

inline CallResult FreshResult() { return host::ReferenceCore::FreshResult(); }

inline LogRequest MakeRequest(bool read, uint32_t sender, uint32_t type, std::string_view text) {
    return host::ReferenceCore::MakeLogRequest(read, sender, type, text);
}

inline ControlRequest MakeControl(std::string_view text) {
    return host::ReferenceCore::MakeControlRequest(text);
}

// The buffer is large enough for any arguments: the fixed text takes 66 characters, two 64-bit
// numbers at most 20 each and the level at most 11, so 118 bytes with the terminator. The casts
// match %lld where int64_t is a plain long.
inline std::string SearchRequest(int64_t start, int64_t end, int level = 0) {
    char text[160];
    std::snprintf(
        text, sizeof text,
        "<Tuka Type=\"0\" Start=\"%lld\" End=\"%lld\"><Logs ID=\"524288\" Level=\"%d\"/></Tuka>",
        static_cast<long long>(start), static_cast<long long>(end), level);
    return text;
}

// Tests compare the last message of a Read with this text byte for byte, including the space
// before "?>".
inline constexpr char kClosingDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><Tuka><Logs "
    "ID=\"524288\"></Logs></Tuka>";

// The lines of a file; the last one keeps no line feed and may be partial.
inline std::vector<std::string> Lines(const std::string& content, bool* lastIsWhole = nullptr) {
    // "a\nb" gives "a" and "b" with lastIsWhole false; "a\n" gives just "a" with true. Empty
    // content gives no lines and true.
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < content.size()) {
        const size_t end = content.find('\n', begin);
        if (end == std::string::npos) {
            lines.push_back(content.substr(begin));
            if (lastIsWhole) *lastIsWhole = false;
            return lines;
        }
        lines.push_back(content.substr(begin, end - begin));
        begin = end + 1;
    }
    if (lastIsWhole) *lastIsWhole = true;
    return lines;
}

// Matches do not overlap, since the search resumes after the whole needle: "aa" occurs once in
// "aaa". The needle must not be empty, or the position would never advance.
inline size_t CountOf(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

// A settings file as a save leaves it: every setting present, with the values of `expected`.
inline bool IsCompleteSettingsFile(const std::string& content, const Settings& expected) {
    TiXmlDocument document;
    document.Parse(content.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    if (document.Error()) return false;
    const TiXmlElement* options = document.FirstChildElement("Options");
    if (options == nullptr) return false;
    // An absent element or attribute yields a marker starting with a control character, so it
    // cannot pass for a number, and a missing setting fails the comparison instead of reading as
    // empty.
    auto value = [options](const char* key) -> std::string {
        const TiXmlElement* element = options->FirstChildElement(key);
        const char* text = element != nullptr ? element->Attribute("value") : nullptr;
        return text != nullptr ? text : "\x01missing";
    };
    char bytes[64];
    // This setting is compared in the "%f" form, so 1000 must appear in the file as "1000.000000".
    std::snprintf(bytes, sizeof bytes, "%f", static_cast<double>(expected.minimumFreeBytes));
    // Reading the last character is valid here, because empty content has no Options element and
    // has already returned.
    return value("LogSubdirectory") == expected.logSubdirectory &&
           value("MaximumLogAge") == std::to_string(expected.maximumLogAge) &&
           value("LogThreshhold") == std::to_string(expected.logThreshhold) &&
           value("DefaultLevel") == std::to_string(expected.defaultLevel) &&
           value("MaxSearchResultSize") == std::to_string(expected.maxSearchResultSize) &&
           value("MinimumFreeBytes") == bytes && content.back() == '\n';
}

}  // namespace logpi::reliability
