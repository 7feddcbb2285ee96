#include "logging/log_line.h"

#include "logging/local_time.h"
#include "logging/message_format.h"
#include "plugin/plugin_state.h"

namespace logpi {
namespace {

constexpr const char* kLineFormat = "TM=%02d:%02d:%02d;LV=%d;PI=%x;TX=%s\n";

// A line buffer that outgrows this is given back after the line.
constexpr size_t kKeptCapacity = 64 * 1024;

}  // namespace

void FormatLogLine(std::string* out, const std::tm& local, int32_t level, uint32_t moduleId,
                   std::string_view text) {
    static TranslatedFormat format(kLineFormat);
    FormatArgument args[6];
    args[0].number = local.tm_hour;
    args[1].number = local.tm_min;
    args[2].number = local.tm_sec;
    args[3].number = level;
    args[4].number = moduleId;
    args[5].text = text;
    args[5].dashSemicolons = true;
    AppendFormatted(out, format.Get(), args, 6);
}

void WriteLogLine(PluginState& state, uint32_t moduleId, int32_t level, int32_t timestamp,
                  std::string_view text) {
    if (text.empty() || state.logStream == nullptr) return;
    if (static_cast<uint32_t>(level) < static_cast<uint32_t>(state.settings.logThreshhold)) return;
    const int64_t moment = timestamp != 0 ? timestamp : state.env.Now();

    // The plug-in is single-threaded; one buffer serves every line.
    static std::string line;
    line.clear();
    // A line cut short by a failed write is ended first, so that the fault
    // damages that line alone and not the one written after it.
    if (state.logLineCut) line.push_back('\n');
    FormatLogLine(&line, LocalCalendar(moment), level, moduleId, text);
    // Write and flush failures are not reported: the line is lost.
    const bool written = state.logStream->Append(line) && state.logStream->Flush();
    state.logLineCut = !written;
    if (line.capacity() > kKeptCapacity) std::string().swap(line);
}

}  // namespace logpi
