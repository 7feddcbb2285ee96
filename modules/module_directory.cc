#include "modules/module_directory.h"

#include "plugin/identity.h"

namespace logpi {

ModuleDirectory::ModuleDirectory() { names_.emplace(static_cast<int32_t>(kModuleId), kModuleName); }

const std::string& ModuleDirectory::NameFor(int32_t moduleId) const {
    static const std::string invalid = "invalid";
    auto found = names_.find(moduleId);
    return found != names_.end() ? found->second : invalid;
}

void ModuleDirectory::ApplyModules(const TiXmlElement*) {}

}  // namespace logpi
