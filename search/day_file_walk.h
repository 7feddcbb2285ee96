// The scan of the day files of a time range.
#pragma once

#include <cstdint>
#include <string>

namespace logpi {

struct SearchReply;

void WalkDayFiles(SearchReply& reply, int32_t start, int32_t end, int32_t targetPluginId,
                  int32_t level);
// False when the requester refused a document and the walk is to stop.
bool ScanDayFile(SearchReply& reply, const std::string& name, int32_t start, int32_t end,
                 int32_t targetPluginId, int32_t level);

}  // namespace logpi
