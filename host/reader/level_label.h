// How the forms name a level: by the name the plug-in gave it, or as a number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/reader/byte_writers.h"
#include "host/reader/documents.h"

namespace logpi::reader {

// The plug-in's named levels, as its configuration broadcast lists them.
std::vector<LevelDefinition> NamedLevels();

// The level's name in `levels` (the plug-in's named levels when empty), or
// its number.
std::string LevelLabel(int32_t level, const std::vector<LevelDefinition>& levels);

// The labels of levels a printer shows, looked up without making a text.
class LevelLabels {
  public:
    // The plug-in's named levels when `levels` is empty.
    explicit LevelLabels(const std::vector<LevelDefinition>& levels);

    // Null for a level without a name.
    const std::string* NameOf(int32_t level) const {
        for (const Named& named : names_) {
            if (named.value == level) return &named.name;
        }
        return nullptr;
    }

    // The name, or the number; `*width` its columns. At most room() bytes.
    char* Put(char* p, int32_t level, size_t* width) const {
        for (const Named& named : names_) {
            if (named.value == level) {
                *width = named.width;
                return reader::Put(p, named.name);
            }
        }
        char* const start = p;
        p = PutDecimal(p, level);
        *width = static_cast<size_t>(p - start);
        return p;
    }

    size_t room() const { return longest_ + 24; }
    // The columns of the widest name.
    size_t widest() const { return widest_; }

  private:
    void Add(int32_t value, const std::string& name);

    struct Named {
        int32_t value;
        std::string name;
        size_t width;
    };
    std::vector<Named> names_;
    size_t longest_ = 0, widest_ = 0;
};

}  // namespace logpi::reader
