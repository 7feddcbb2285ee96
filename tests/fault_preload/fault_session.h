// The session that the sweep repeats under every fault, as a child process
// with libfault_preload.so preloaded: Load, Open, Writes across a local
// midnight, a configuration change that saves, a module list, Read, a Write
// once the fault is over, Close, Unload. Its journal records what each entry
// point returned; the parent judges the journal, the files and the output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace logpi::fault_sweep {

// logpi.xml before the session (a short file), as Load writes it back in its
// normal form, and after the configuration change (MaximumLogAge 60 -> 30).
extern const char kSettingsBefore[];
extern const char kSettingsLoaded[];
extern const char kSettingsChanged[];

// The files of one run, all inside one directory.
struct RunPaths {
    explicit RunPaths(const std::string& root);
    std::string root;
    std::string work;  // the plug-in's working directory
    std::string journal;
    std::string faultLog;  // written by the preloaded library
    std::string output;    // the child's standard output
    std::string errors;    // the child's standard error
};

// The next day's file as a clock stepped back may leave it, planted after
// Open: more than one search block of whole lines, so that the day change
// reads its last byte and the search steps back over the line a block cuts.
inline constexpr const char* kMorningDayFileName = "20240106.txt";
std::string MorningDayFile();

// One entry-point call as the child saw it return.
struct JournalCall {
    int index = 0;
    std::string entry;  // Load, Open, Write, IOCTL, Read, Close, Unload
    int32_t returned = 0;
    int32_t statusA = 0, statusB = 0, statusC = 0;
    uint32_t count = 0;
    int64_t clock = 0;  // the wall clock during the call; no two calls share one
    // Bytes on the child's standard output and error once the call returned.
    long outputBytes = 0, errorBytes = 0;
    // logpi.xml once the call returned: before, loaded, changed, missing, or
    // other:<bytes> for any other content.
    std::string settings;
    // Load: the descriptor's status.
    int32_t descriptorStatus = 0;
    // Write: the day file and the line the message must appear as.
    std::string dayFile, line;
    // Read: the last document the core received was the closing one.
    bool closed = false;
};

struct Journal {
    std::vector<JournalCall> calls;
    // Index of the first call after the child declared the fault over; -1: never.
    int clearedBefore = -1;
    bool planted = false;   // the morning's file was planted
    bool finished = false;  // the child reached its end
};

Journal ReadJournal(const std::string& path);

// The child's side: runs the session in paths.work, writing paths.journal.
// Returns the exit status: 0, or 3 when the library or the preload is missing.
int RunSession(const RunPaths& paths, const std::string& pluginPath);

// Loads the plug-in in `directory` and unloads it: logpi.xml is then the
// normal form of the settings it read.
int RunLoadOnly(const std::string& directory, const std::string& pluginPath);

}  // namespace logpi::fault_sweep
