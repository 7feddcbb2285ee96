// A message as it crosses omprog, which hands `logcore ingest` one message a
// line: the collector's configuration writes the whole templated message
// (RSYSLOG_SyslogProtocol23Format, its own final line feed included) with
// each `\` as `\\` and each line feed as `\n`, then ends the line. Undone
// here, a text's line feeds and backslashes arrive as the device sent them.
#pragma once

#include <string>
#include <string_view>

namespace logpi::store {

// The message in `line` (without its line feed), the template's own final
// line feed left out; made in `scratch` when anything was escaped. Valid
// while both are.
std::string_view MessageOfLine(std::string_view line, std::string* scratch);

}  // namespace logpi::store
