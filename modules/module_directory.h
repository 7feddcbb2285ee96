// Names of the modules of the system, learnt from the lists the core announces.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class TiXmlElement;

namespace logpi {

class ModuleDirectory {
  public:
    // Seeded with this plug-in's own entry.
    ModuleDirectory();

    // The stored name, else "StreamPI" for 0x60000, else "invalid".
    const std::string& NameFor(int32_t moduleId) const;

    // Takes in the Modules list of a control message's root; null does nothing.
    void ApplyModules(const TiXmlElement* root);
    // Takes in one module's name as an entry of that list would give it: an
    // unusable name, or the id 0, is passed over.
    void Name(int32_t moduleId, const std::string& name);

  private:
    std::map<int32_t, std::string> names_;
};

// Whether `name` can stand as an XML element name in a search result.
bool IsUsableModuleName(const std::string& name);

}  // namespace logpi
