/*
 * Builds the requests as TinyXML trees and prints them, which leaves the escaping of texts and
 * names to the library. Answers are read the other way: parsed, checked for the Tuka root, then
 * walked by element name. A document of another kind is an ordinary outcome for the parsers,
 * answered with nothing or false. Only search results are parsed with their white space kept,
 * since that setting belongs to the whole library and not to one document.
 */
#include "host/reader/documents.h"

#include <tinyxml.h>

#include <cctype>
#include <cstdio>

#include "logpi/logpi.h"

namespace logpi::reader {
namespace {

std::string Print(const TiXmlNode& node) {
    std::string text;
    text << node;
    return text;
}

std::string Decimal(int64_t value) { return std::to_string(value); }

// Keeps the texts of search results byte for byte while they are parsed; the
// plug-in parses its own input with the library's default, condensing.
class KeepWhiteSpace {
  public:
    // The setting is a static of the library, so the value found is remembered and put back on
    // every way out of the scope.
    KeepWhiteSpace() : previous_(TiXmlBase::IsWhiteSpaceCondensed()) {
        TiXmlBase::SetCondenseWhiteSpace(false);
    }
    ~KeepWhiteSpace() { TiXmlBase::SetCondenseWhiteSpace(previous_); }
    // A copy would restore the setting a second time, perhaps after other code had changed it.
    KeepWhiteSpace(const KeepWhiteSpace&) = delete;
    KeepWhiteSpace& operator=(const KeepWhiteSpace&) = delete;

  private:
    bool previous_;
};

// A parse error and a different root both come back as null, so callers need a single test.
const TiXmlElement* Root(const TiXmlDocument& document) {
    return document.Error() ? nullptr : document.FirstChildElement("Tuka");
}

}  // namespace

std::string LogMessageDocument(const std::string& text, std::optional<int32_t> level,
                               std::optional<int32_t> time) {
    TiXmlElement message("log_msg");
    // Tests whether a value was given, not whether it is zero: level 0 is still written.
    if (level) message.SetAttribute("level", *level);
    if (time) message.SetAttribute("Time", *time);
    message.InsertEndChild(TiXmlText(text));
    TiXmlElement root("Tuka");
    root.InsertEndChild(message);
    return Print(root);
}

// An id with its top bit set is written as a negative number: 0xFFFFFFFF becomes -1.
std::string ModuleListDocument(const std::vector<ModuleName>& modules) {
    TiXmlElement list("Modules");
    for (const ModuleName& module : modules) {
        TiXmlElement element("Module");
        element.SetAttribute("Name", module.name);
        // The directory keys identifiers as signed numbers.
        element.SetAttribute("ID", Decimal(static_cast<int32_t>(module.id)));
        list.InsertEndChild(element);
    }
    TiXmlElement root("Tuka");
    root.InsertEndChild(list);
    return Print(root);
}

std::string SearchRequestDocument(int32_t start, int32_t end, int32_t level) {
    TiXmlElement logs("Logs");
    logs.SetAttribute("ID", Decimal(LOGPI_MODULE_ID));
    logs.SetAttribute("Level", level);
    TiXmlElement root("Tuka");
    root.SetAttribute("Type", 0);
    root.SetAttribute("Start", start);
    root.SetAttribute("End", end);
    root.InsertEndChild(logs);
    return Print(root);
}

std::string ConfigurationChangeDocument(std::optional<int32_t> maximumLogAge,
                                        std::optional<uint64_t> minimumFreeBytes) {
    TiXmlElement logs("Logs");
    logs.SetAttribute("ID", Decimal(LOGPI_MODULE_ID));
    if (maximumLogAge) logs.SetAttribute("MaximumLogAge", *maximumLogAge);
    // Passed as text because the library's integer overload takes an int, which 5 GiB (5368709120)
    // would overflow.
    if (minimumFreeBytes) logs.SetAttribute("MinimumFreeBytes", std::to_string(*minimumFreeBytes));
    TiXmlElement root("Tuka");
    root.SetAttribute("Delta", 1);
    root.InsertEndChild(logs);
    return Print(root);
}

// Refuses "1st" for its first character and "Xml-a" for its prefix, which XML reserves in any
// letter case; "a.b" passes. Bytes from 0x80 up are let through without checking that they form
// valid UTF-8.
bool IsElementName(const std::string& name) {
    if (name.empty()) return false;
    const auto first = static_cast<unsigned char>(name[0]);
    if (!(std::isalpha(first) || first == '_' || first >= 0x80)) return false;
    if (name.size() >= 3 && (name[0] == 'x' || name[0] == 'X') &&
        (name[1] == 'm' || name[1] == 'M') && (name[2] == 'l' || name[2] == 'L')) {
        return false;
    }
    for (char c : name) {
        // The ctype functions are undefined for negative values other than EOF, which a plain char
        // may hold.
        const auto byte = static_cast<unsigned char>(c);
        if (!(std::isalnum(byte) || byte == '_' || byte == '-' || byte == '.' || byte >= 0x80)) {
            return false;
        }
    }
    return true;
}

// The module's ID, the age and the free bytes must all be present and readable, or the whole
// document is refused. A Level without a name or a numeric value is merely skipped.
std::optional<Configuration> ParseConfiguration(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    const TiXmlElement* root = Root(document);
    if (root == nullptr) return std::nullopt;
    const TiXmlElement* logs = root->FirstChildElement("Logs");
    int id = 0;
    Configuration configuration;
    // The conditions run left to right and fill in the configuration as they go, so the null test
    // has to stay first. The module id is cast to int because that is what the query yields.
    if (logs == nullptr || logs->QueryIntAttribute("ID", &id) != TIXML_SUCCESS ||
        id != static_cast<int>(LOGPI_MODULE_ID) ||
        logs->QueryIntAttribute("MaximumLogAge", &configuration.maximumLogAge) != TIXML_SUCCESS ||
        logs->QueryDoubleAttribute("MinimumFreeBytes", &configuration.minimumFreeBytes) !=
            TIXML_SUCCESS) {
        return std::nullopt;
    }
    for (const TiXmlElement* level = logs->FirstChildElement("Level"); level != nullptr;
         level = level->NextSiblingElement("Level")) {
        LevelDefinition definition;
        const char* name = level->Attribute("Name");
        if (name == nullptr ||
            level->QueryIntAttribute("Value", &definition.value) != TIXML_SUCCESS) {
            continue;
        }
        // Reached only with a non-null name and a value that was read; definition.value has no
        // initial value of its own.
        definition.name = name;
        configuration.levels.push_back(definition);
    }
    return configuration;
}

// Finds the module by its ID, whatever its name. An element with the right ID but no Version does
// not end the search.
std::optional<std::string> ParseRegistrationVersion(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    const TiXmlElement* root = Root(document);
    const TiXmlElement* modules = root ? root->FirstChildElement("Modules") : nullptr;
    if (modules == nullptr) return std::nullopt;
    for (const TiXmlElement* module = modules->FirstChildElement("Module"); module != nullptr;
         module = module->NextSiblingElement("Module")) {
        int id = 0;
        const char* version = module->Attribute("Version");
        if (version != nullptr && module->QueryIntAttribute("ID", &id) == TIXML_SUCCESS &&
            id == static_cast<int>(LOGPI_MODULE_ID)) {
            return std::string(version);
        }
    }
    return std::nullopt;
}

bool ParseSearchResult(const std::string& text, std::vector<Entry>* entries) {
    // Has to be in force before Parse, which would otherwise condense runs of spaces in the texts.
    KeepWhiteSpace keep;
    TiXmlDocument document;
    // Byte by byte: a text may hold bytes that are no UTF-8.
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_LEGACY);
    const TiXmlElement* root = Root(document);
    const TiXmlElement* logs = root ? root->FirstChildElement("Logs") : nullptr;
    // Nothing has been appended yet, so a refused document leaves the caller's entries as they
    // were.
    if (logs == nullptr) return false;
    for (const TiXmlElement* element = logs->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        Entry entry;
        int time = 0;
        // The element's name is the module's name. A missing or unreadable Level or Time is no
        // error: the query leaves the variable alone and it stays 0.
        entry.module = element->ValueStr();
        element->QueryIntAttribute("Level", &entry.level);
        element->QueryIntAttribute("Time", &time);
        entry.time = time;
        // Only a first child that is text counts; an element without one gives an entry with empty
        // text.
        if (const TiXmlNode* content = element->FirstChild(); content && content->ToText()) {
            entry.text = content->ValueStr();
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace logpi::reader
