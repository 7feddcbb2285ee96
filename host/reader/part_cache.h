// The parts of a line that an entry's module or level makes (a padded
// column, a JSON member), made once per module or level: the entries of a
// log have a few of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/reader/entry.h"

namespace logpi::reader {

// Keeps the parts of 64 modules and 64 levels at most; past that it
// forgets those it has and starts again. A reference it returned is valid
// until the next call.
class PartCache {
  public:
    // `make(entry)` makes the part of a module not kept yet.
    template <typename MakePart>
    const std::string& Module(const Entry& entry, const MakePart& make) {
        for (const ModulePart& part : modules_) {
            if (part.id == entry.moduleId && part.name == entry.module) return part.text;
        }
        if (modules_.size() >= kMostKept) modules_.clear();
        modules_.push_back({entry.moduleId, entry.module, make(entry)});
        return modules_.back().text;
    }

    // `make(level)` makes the part of a level not kept yet.
    template <typename MakePart>
    const std::string& Level(int32_t level, const MakePart& make) {
        for (const auto& [value, text] : levels_) {
            if (value == level) return text;
        }
        if (levels_.size() >= kMostKept) levels_.clear();
        levels_.emplace_back(level, make(level));
        return levels_.back().second;
    }

  private:
    static constexpr size_t kMostKept = 64;
    struct ModulePart {
        std::optional<uint32_t> id;
        std::string name, text;
    };
    std::vector<ModulePart> modules_;
    std::vector<std::pair<int32_t, std::string>> levels_;
};

}  // namespace logpi::reader
