// Module identifiers and byte counts as a person types them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logpi::reader {

// Whether `text` is one or more decimal digits and nothing else.
bool AllDigits(std::string_view text);

// A 32-bit module identifier in decimal or with a 0x prefix in hexadecimal.
std::optional<uint32_t> ParseModuleId(std::string_view text);

// A module to filter by, as a person names it: an identifier goes to `ids`,
// anything else to `names`. False, adding nothing, for a text that starts
// with a digit but is no identifier.
bool AddModuleFilter(std::string_view text, std::vector<std::string>* names,
                     std::vector<uint32_t>* ids);

// A byte count: digits, optionally a fraction and a binary multiple K, M, G,
// T, P or E (any case, optionally followed by "i", "iB" or "B"): "500M",
// "2G", "1.5GiB", "104857600".
std::optional<uint64_t> ParseByteCount(std::string_view text);

}  // namespace logpi::reader
