// Where the day files of a working directory are, for a reader that must not
// change the folder it reads.
#pragma once

#include <string>

namespace logpi {

class Env;

// The log directory that the plug-in working in `workingDirectory` keeps,
// from the LogSubdirectory of its logpi.xml ("logs" without one), ending in
// "/". Reads the settings file through `env` and writes nothing.
std::string LogDirectoryOf(Env& env, const std::string& workingDirectory);

}  // namespace logpi
