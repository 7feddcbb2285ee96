/*
 * Builds two paths from the working directory: the settings file's, then the log folder's from the
 * subdirectory name read there.
 */
#include "search/log_directory.h"

#include "config/settings.h"

namespace logpi {

std::string LogDirectoryOf(Env& env, const std::string& workingDirectory) {
    Settings settings;
    ReadSettings(settings, env, LogDirectoryPath(workingDirectory, kSettingsFileName));
    std::string directory = LogDirectoryPath(workingDirectory, settings.logSubdirectory);
    // The empty test comes first because back() on an empty string is undefined.
    if (directory.empty() || directory.back() != '/') directory += '/';
    return directory;
}

}  // namespace logpi
