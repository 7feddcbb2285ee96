// logcore's command line, turned into what each command needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/logcore/documents.h"
#include "host/logcore/output.h"
#include "host/logcore/session.h"

namespace logpi::logcore {

struct WriteArguments {
    uint32_t module = kLogcoreModuleId;
    std::optional<int32_t> level;
    std::optional<int32_t> time;
    bool xml = false;
    std::vector<std::string> texts;  // empty: the lines of standard input
};

struct SearchArguments {
    int32_t since = 0;
    int32_t until = 0;
    int32_t level = 0;  // 0 lets every level through
    std::vector<ModuleName> modules;
    Format format = Format::kTable;
    bool noColor = false;
};

struct ConfigArguments {
    std::optional<int32_t> maximumLogAge;
    std::optional<uint64_t> minimumFreeBytes;
};

struct DemoArguments {
    bool noColor = false;
};

enum class Command { kHelp, kVersion, kWrite, kSearch, kConfig, kDemo };

struct CommandLine {
    Command command = Command::kHelp;
    SessionSetup setup;
    WriteArguments write;
    SearchArguments search;
    ConfigArguments config;
    DemoArguments demo;
};

// Parses argv; `now` is the time that "now", "today" and "-2h" refer to.
// Help goes to standard output and yields Command::kHelp. Throws a
// UsageError that names the bad argument.
CommandLine ParseCommandLine(int argc, char** argv, int64_t now);

}  // namespace logpi::logcore
