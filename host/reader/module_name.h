// A module's id and the name a reader shows for it.
#pragma once

#include <cstdint>
#include <string>

namespace logpi::logcore {

struct ModuleName {
    uint32_t id;
    std::string name;
};

}  // namespace logpi::logcore
