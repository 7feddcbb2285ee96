// What must hold after a session under a fault, judged from the files the
// run left: the child's exit, its output, logpi.xml, the day files and the
// journal of entry-point results.
#pragma once

#include <string>
#include <vector>

#include "tests/fault_preload/fault_session.h"

namespace logpi::fault_sweep {

// One fault the preloaded library injected, from its log.
struct InjectedFault {
    std::string family;
    int n = 0;
    std::string function;
    int error = 0;
    int call = 0;  // the journal index of the entry-point call it happened in
    std::string entry;
    std::string file;
};

std::vector<InjectedFault> ReadInjectedFaults(const std::string& faultLog);

// What the run left behind, read from its directory.
struct RunRecord {
    int waitStatus = 0;  // as waitpid reports it
    // Every call from the n-th on failed, until the child declared the fault over.
    bool faultRepeats = false;
    Journal journal;
    std::vector<InjectedFault> faults;
    std::string output, errors;
    std::string settings;  // logpi.xml
    bool settingsExists = false;
    // Day-file name and content, for every file of the log directory named like one.
    std::vector<std::pair<std::string, std::string>> dayFiles;
};

RunRecord ReadRun(const RunPaths& paths, int waitStatus, bool faultRepeats);

// The checks, one word each; a violation names one.
inline constexpr const char* kCrash = "crash";
inline constexpr const char* kOutput = "output";
inline constexpr const char* kSettings = "settings";
inline constexpr const char* kTornLine = "torn-line";
inline constexpr const char* kLostWrite = "lost-write";
inline constexpr const char* kDuplicateLine = "duplicate-line";
inline constexpr const char* kNoRecovery = "no-recovery";
inline constexpr const char* kStatus = "status";

struct Violation {
    std::string check;
    // The journal index of the entry-point call it shows in, or 0.
    int call = 0;
    std::string detail;
    // The file it shows in ("20240106.txt", "logpi.xml"), or empty.
    std::string file;
};

std::vector<Violation> JudgeRun(const RunRecord& run);

// The fault behind a violation: the first one injected in the call it shows
// in, else the last one before that call, those on the violation's file
// first; else the first of the run; null when none was injected.
const InjectedFault* FaultBehind(const RunRecord& run, const Violation& violation);

// "Write #5", or "" for call 0.
std::string CallName(const RunRecord& run, int call);

}  // namespace logpi::fault_sweep
