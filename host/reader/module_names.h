// The names logcore gives module ids, and where each one comes from: the
// command line, a names file kept with a folder, one given by --modules, the
// user's own, and the names the plug-in and logcore bring.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/reader/documents.h"
#include "modules/module_directory.h"

namespace logpi::reader {

struct NamedModule {
    uint32_t id;
    std::string name;
    std::string source;  // "--module-name", "PATH:LINE", or who brings it
};

// The lines of a names file: "ID NAME" (ID decimal or 0x-hex), blank lines
// and those starting with '#' skipped. Throws a UsageError naming `path`
// and the line of the first one that is none of these, or that names an id
// a second time.
std::vector<NamedModule> ParseModuleNamesFile(const std::string& text, const std::string& path);

// The names of the file at `path`; none when it does not exist and is not
// `required`. Throws a UsageError when it cannot be read or is bad.
std::vector<NamedModule> ReadModuleNamesFile(const std::string& path, bool required);

// "modules.txt" in a working directory, or beside a log directory.
std::string NamesFileOfFolder(const std::string& path, bool isLogDirectory);

// $XDG_CONFIG_HOME/logcore/modules, else ~/.config/logcore/modules; empty
// without a home.
std::string UserNamesFile();

// The names logcore and the plug-in give their own ids.
std::vector<NamedModule> BuiltInModuleNames();

// One name per id: the first layer that names it wins.
std::vector<NamedModule> NamesInForce(const std::vector<std::vector<NamedModule>>& layers);
// The names of later layers for ids that an earlier one names: not in force.
std::vector<NamedModule> NamesOverridden(const std::vector<std::vector<NamedModule>>& layers);

// The names to announce to the plug-in's module directory.
std::vector<ModuleName> ModuleNamesOf(const std::vector<NamedModule>& named);

// The plug-in's module directory once logcore's own name and then `modules`
// are announced to it, as a session announces them.
ModuleDirectory DirectoryNaming(const std::vector<ModuleName>& modules);

}  // namespace logpi::reader
