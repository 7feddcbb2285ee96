/*
 * Finds the names that levels are shown by, falling back on the plug-in's own when no definitions
 * are given. LevelLabel answers a single question, while LevelLabels keeps the names with their
 * widths for repeated use.
 */
#include "host/reader/level_label.h"

#include "host/reader/display_width.h"
#include "host/reader/level_names.h"

namespace logpi::reader {

std::vector<LevelDefinition> NamedLevels() {
    std::vector<LevelDefinition> levels;
    for (const NamedLevel& named : kNamedLevels) levels.push_back({named.name, named.value});
    return levels;
}

std::string LevelLabel(int32_t level, const std::vector<LevelDefinition>& levels) {
    // The first definition with the value wins, as in LevelLabels.
    for (const LevelDefinition& definition : levels.empty() ? NamedLevels() : levels) {
        if (definition.value == level) return definition.name;
    }
    return std::to_string(level);
}

LevelLabels::LevelLabels(const std::vector<LevelDefinition>& levels) {
    if (levels.empty()) {
        for (const LevelDefinition& level : NamedLevels()) Add(level.value, level.name);
    } else {
        for (const LevelDefinition& level : levels) Add(level.value, level.name);
    }
}

void LevelLabels::Add(int32_t value, const std::string& name) {
    names_.push_back({value, name, DisplayWidth(name)});
    // `longest_` counts bytes, for the buffer room; `widest_` counts display columns, for
    // alignment. They can differ for names beyond ASCII.
    longest_ = std::max(longest_, name.size());
    widest_ = std::max(widest_, names_.back().width);
}

}  // namespace logpi::reader
