#include "host/reader/module_label.h"

#include <fmt/format.h>

namespace logpi::reader {

std::string ModuleShown(const std::string& name, std::optional<uint32_t> id) {
    if (!id || name != kUnnamedModule) return name;
    return fmt::format("0x{:x}", *id);
}

}  // namespace logpi::reader
