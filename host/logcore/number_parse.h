// Module identifiers and byte counts as a person types them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace logpi::host {

// A 32-bit module identifier in decimal or with a 0x prefix in hexadecimal.
std::optional<uint32_t> ParseModuleId(std::string_view text);

// A byte count: digits, optionally a fraction and a binary multiple K, M, G,
// T, P or E (any case, optionally followed by "i", "iB" or "B"): "500M",
// "2G", "1.5GiB", "104857600".
std::optional<uint64_t> ParseByteCount(std::string_view text);

}  // namespace logpi::host
