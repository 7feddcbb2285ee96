// logcore's commands. Each runs one session and throws a CommandError when
// it fails; its session has been closed and unloaded by then.
#pragma once

#include <cstdint>
#include <vector>

#include "host/logcore/cli.h"
#include "host/logcore/session.h"

namespace logpi::logcore {

void RunVersion(const SessionSetup& setup);
void RunWrite(const SessionSetup& setup, const WriteArguments& arguments);
void RunSearch(const SessionSetup& setup, const SearchArguments& arguments);
void RunConfig(const SessionSetup& setup, const ConfigArguments& arguments);
void RunDemo(const SessionSetup& setup, const DemoArguments& arguments, int64_t now);

// Steps shared by the commands and the demo, on an open session.

// Announces logcore's own name and `modules` (a later name wins).
void AnnounceModules(Session& session, const std::vector<ModuleName>& modules);
// One message; line breaks become blanks, since a message is one log line.
void WriteMessage(Session& session, const WriteArguments& how, const std::string& text);
// Runs a search and hands its documents to `printer`.
void SearchInto(Session& session, const SearchArguments& arguments, ResultPrinter& printer);
// The configuration change; returns the configuration broadcast in answer.
Configuration ChangeConfiguration(Session& session, const ConfigArguments& arguments);

}  // namespace logpi::logcore
