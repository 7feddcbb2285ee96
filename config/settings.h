// The six settings, held for the life of the plug-in state, and logpi.xml.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "modules/module_directory.h"

namespace logpi {

class Env;

inline constexpr const char* kSettingsFileName = "logpi.xml";
// Saves write a file of their own beside it, this name and six characters,
// then rename it over the file.
inline constexpr const char* kSettingsTempPrefix = "logpi.xml.";
// A file above this size is not read at all, so its size costs no memory.
inline constexpr size_t kMaxSettingsFileBytes = 1048576;

// The defaults are the initialisers below, and nowhere else.
struct Settings {
    ModuleDirectory moduleDirectory;
    std::string logSubdirectory = "logs";
    int32_t maximumLogAge = 90;
    int32_t logThreshhold = 1;
    int32_t defaultLevel = 50;
    int32_t maxSearchResultSize = 4096;
    uint64_t minimumFreeBytes = 104857600;
    // logpi.xml stood there at Load but could not be read: the defaults hold,
    // and no save writes over what the file may still hold.
    bool fileUnread = false;
};

// The six settings back at their defaults, then those of logpi.xml, then the
// file written back in its normal form (also when it is missing or damaged,
// never when it could not be read). The module directory is kept.
void LoadSettings(Settings& settings, Env& env);
// After a Load that could not read logpi.xml: reads it now, as Load would
// have; false while it still cannot be read.
bool RereadSettings(Settings& settings, Env& env);
// The six settings as LoadSettings reads them, from the file at `path`, with
// nothing written: for a reader of a log folder that must leave it as it is.
void ReadSettings(Settings& settings, Env& env, const std::string& path);
// Replaces logpi.xml atomically (in place, where only the file is writable);
// a failed save leaves the old file and no file of its own behind. Nothing
// is saved over a file that could not be read.
void SaveSettings(const Settings& settings, Env& env);
// The file's bytes as SaveSettings writes them.
std::string SettingsDocument(const Settings& settings, bool byteOrderMark = false);

// The log directory of a working directory: LogSubdirectory below it, also
// when it starts with "/". Not ending in "/" unless the setting does.
std::string LogDirectoryPath(const std::string& workingDirectory, const std::string& subdirectory);

// A byte count as it stands in XML: the nearest double, printed with "%f".
std::string ByteCountText(uint64_t bytes);

// A scanned byte count as the unsigned 64-bit setting: truncated toward zero;
// negative and NaN give 0, too large gives the maximum.
uint64_t ToByteCount(double value);

}  // namespace logpi
