// A module's id and the name a reader shows for it.
#pragma once

#include <cstdint>
#include <string>

namespace logpi::reader {

// logcore's own module identifier: the sender of its messages and searches.
constexpr uint32_t kLogcoreModuleId = 0x70000;
constexpr const char* kLogcoreModuleName = "logcore";

struct ModuleName {
    uint32_t id;
    std::string name;
};

}  // namespace logpi::reader
