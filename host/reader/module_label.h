// How the forms name a module: a module without a name (the plug-in's
// "invalid") by its id, "0x10000"; else by its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/reader/entry.h"

namespace logpi::reader {

// The plug-in's name for a module it was never told of.
inline constexpr std::string_view kUnnamedModule = "invalid";

std::string ModuleLabel(const std::string& name, std::optional<uint32_t> id);

// The same for an entry's module, without making a text; valid while
// `entry` and `buffer`, which holds an id, are.
std::string_view ModuleLabel(const Entry& entry, char (&buffer)[16]);

}  // namespace logpi::reader
