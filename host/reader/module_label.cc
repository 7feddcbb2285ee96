/*
 * Chooses the text shown for a module: its name, or its id in lowercase hexadecimal when the name
 * is kUnnamedModule and an id is present.
 */
#include "host/reader/module_label.h"

#include <fmt/format.h>

#include <charconv>

namespace logpi::reader {

std::string ModuleLabel(const std::string& name, std::optional<uint32_t> id) {
    if (!id || name != kUnnamedModule) return name;
    return fmt::format("0x{:x}", *id);
}

std::string_view ModuleLabel(const Entry& entry, char (&buffer)[16]) {
    if (!entry.moduleId || entry.module != kUnnamedModule) return entry.module;
    buffer[0] = '0';
    buffer[1] = 'x';
    const auto end = std::to_chars(buffer + 2, buffer + sizeof buffer, *entry.moduleId, 16).ptr;
    // No terminating zero is written; the length alone ends the text.
    return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace logpi::reader
