// What the exported entry points are made of, for those who drive them over
// an environment of their own.
#pragma once

#include <cstdint>

#include "base/env.h"
#include "logpi/logpi.h"

namespace logpi {

// Load, with the state built over `env`; the exported Load uses Env::Default().
int32_t LoadWith(Env& env, CoreRecord* core, ModuleDescriptor* descriptor) noexcept;

}  // namespace logpi
