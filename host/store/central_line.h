// The day-file line of a stored entry as the collector writes it into the
// central tree: TM=hh:mm:ss;LV=level;PI=hex id[;ZB=1];TX=text, its clock
// the device's own, a text with zero bytes escaped. The readings of the
// store show it where the tree's readers show their lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logpi::store {

// Into `line`, whose room is kept from entry to entry.
void CentralLine(int64_t instant, int32_t utcOffset, int32_t level, uint32_t moduleId,
                 std::string_view text, std::string* line);

}  // namespace logpi::store
