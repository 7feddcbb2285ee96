#include "logging/log_line.h"

#include "logging/message_format.h"

namespace logpi {

void FormatLogLine(std::string* out, std::string_view format, const std::tm& local, int32_t level,
                   uint32_t moduleId, std::string_view text) {
    FormatArgument args[6];
    args[0].number = local.tm_hour;
    args[1].number = local.tm_min;
    args[2].number = local.tm_sec;
    args[3].number = level;
    args[4].number = moduleId;
    args[5].text = text;
    args[5].lineField = true;
    AppendFormatted(out, format, args, 6);
}

}  // namespace logpi
