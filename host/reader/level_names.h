// The named levels of the log manager's scale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace logpi::reader {

struct NamedLevel {
    const char* name;
    int32_t value;
};

// Verbose 25, Warning 50, Error 75, Critical 100, in that order.
extern const NamedLevel kNamedLevels[4];

// The level's name, or null for a level without one.
const char* LevelName(int32_t level);

// A level given as a signed decimal number or by name, in any case: the
// plug-in's names, or journalctl's crit, err, warning and info.
std::optional<int32_t> ParseLevel(std::string_view text);

// journalctl's emerg, alert, notice and debug, which fall above, between or
// below the plug-in's levels and so name none of them.
bool IsJournalLevelWithoutMatch(std::string_view text);

}  // namespace logpi::reader
