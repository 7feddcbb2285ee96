// One message as rsyslog hands it to `logcore ingest`: RFC 5424 in the form
// of its RSYSLOG_SyslogProtocol23Format template, and the row it becomes.
// A device's entry (structured data logpi@32473), its gap (logpigap@32473)
// its manifest (logpimanifest@32473) and its facts (logpifacts@32473) each
// go to their table; any other
// message is stored as an entry with what its header says; a line that is
// no such message at all becomes a reject, with why.
#pragma once

#include <string_view>
#include <variant>

#include "host/store/store_rows.h"

namespace logpi::store {

using ReceivedMessage = std::variant<EntryRow, GapRow, ManifestRow, FactsRow, RejectRow>;

// `line`: the message's bytes, its line feed and transport escapes undone.
ReceivedMessage ReadMessage(std::string_view line);

// The plug-in's level of a syslog severity: the inverse of the forwarder's
// mapping, notice taken as Verbose, debug as 0.
int32_t LevelOfSeverity(int severity);

}  // namespace logpi::store
