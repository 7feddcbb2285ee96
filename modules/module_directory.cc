/*
 * Keeps a map from module ids to names, filled from XML module lists and asked for one name at a
 * time. Lists merge into it: a later entry replaces the name under its id, and ids a list leaves
 * out keep theirs.
 */
#include "modules/module_directory.h"

#include <tinyxml.h>

#include <cstring>

#include "logpi/logpi.h"

namespace logpi {

ModuleDirectory::ModuleDirectory() {
    names_.emplace(static_cast<int32_t>(LOGPI_MODULE_ID), LOGPI_MODULE_NAME);
}

const std::string& ModuleDirectory::NameFor(int32_t moduleId) const {
    static const std::string streamName = "StreamPI";
    static const std::string invalid = "invalid";
    auto found = names_.find(moduleId);
    if (found != names_.end()) return found->second;
    // Reached only when no entry is stored, so a list that names 0x60000 overrides the built-in
    // name.
    return moduleId == 0x60000 ? streamName : invalid;
}

void ModuleDirectory::ApplyModules(const TiXmlElement* root) {
    if (root == nullptr) return;
    const TiXmlElement* modules = root->FirstChildElement("Modules");
    if (modules == nullptr) return;
    for (const TiXmlElement* module = modules->FirstChildElement("Module"); module != nullptr;
         module = module->NextSiblingElement("Module")) {
        const char* name = module->Attribute("Name");
        if (name == nullptr) continue;
        int id = 0;
        // A missing or non-numeric ID drops this entry alone; the loop goes on with the next.
        if (module->QueryIntAttribute("ID", &id) != TIXML_SUCCESS) continue;
        Name(static_cast<int32_t>(id), name);
    }
}

void ModuleDirectory::Name(int32_t moduleId, const std::string& name) {
    if (IsUsableModuleName(name) && moduleId != 0) names_[moduleId] = name;
}

bool IsUsableModuleName(const std::string& name) {
    if (name.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if ((first >= '0' && first <= '9') || first == '-' || first == '.') return false;
    for (const char byte : name) {
        // Bytes from 0x80 up, as in UTF-8 names, pass; as a signed char they would be negative and
        // fail the 0x20 test.
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c <= 0x20 || c == 0x7F || std::strchr("<>&\"'=/", c) != nullptr) return false;
    }
    return true;
}

}  // namespace logpi
