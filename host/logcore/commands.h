// logcore's commands. Each throws a CommandError when it fails; a session it
// ran has been closed and unloaded by then.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/logcore/cli.h"
#include "host/logcore/session.h"

namespace logpi::logcore {

// logcore's own version; loads nothing, touches nothing.
void RunVersion();
void RunWrite(const SessionSetup& setup, const WriteArguments& arguments);
// Reads without a session, or with --session through the plug-in's Read.
void RunSearch(const SessionSetup& setup, const SearchArguments& arguments);
void RunStats(const SearchArguments& arguments, const StatsArguments& stats);
// The viewer in a web browser, until SIGINT or SIGTERM.
void RunServe(const SearchArguments& arguments, const ServeArguments& serve);
void RunConfig(const SessionSetup& setup, const ConfigArguments& arguments);
// The module names in force, one a line with where it comes from.
// Then those named too by what comes later, which are not in force.
void RunNames(const std::vector<reader::NamedModule>& names, const std::vector<reader::NamedModule>& overridden);
void RunDemo(const SessionSetup& setup, const DemoArguments& arguments, int64_t now);

// Steps shared by the commands and the demo, on an open session.

// Announces logcore's own name and `modules` (a later name wins).
void AnnounceModules(Session& session, const std::vector<reader::ModuleName>& modules);
// One message; line breaks become blanks, since a message is one log line.
void WriteMessage(Session& session, const WriteArguments& how, const std::string& text);
// Runs a search through the session's Read and hands over each result
// document with the entries parsed from it.
void SearchInto(Session& session, const SearchArguments& arguments,
                const std::function<void(const std::string& document, std::vector<reader::Entry>& entries)>&
                    onDocument);
// The configuration change; returns the configuration broadcast in answer.
reader::Configuration ChangeConfiguration(Session& session, const ConfigArguments& arguments);

// The module names that results may carry, for the table's column.
std::vector<std::string> KnownModuleNames(const std::vector<reader::ModuleName>& modules);

}  // namespace logpi::logcore
