/*
 * Collects what one run of a session left behind and decides which promises it broke. ReadRun
 * gathers the journal, the fault log, the captured output, logpi.xml and the day files into one
 * RunRecord. JudgeRun passes that to a Judge, whose checks compare the journal's calls with the
 * files and append to one list of violations. FaultBehind then picks the injected fault that best
 * explains a violation. The call index ties journal, faults and violations together, and 0 stands
 * for no known call.
 */
#include "tests/fault_preload/run_verdict.h"

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace logpi::fault_sweep {
namespace {

// Leaves *text untouched when the file cannot be opened. ReadRun uses the result to tell a missing
// logpi.xml from an empty one.
bool ReadText(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *text = bytes.str();
    return true;
}

// At most `limit` bytes, with line feeds and other control bytes made visible.
std::string Shown(const std::string& text, size_t limit = 160) {
    // The limit counts bytes of the input, so the result can be longer: a tab alone becomes the
    // four characters \x09.
    std::string shown;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and be escaped as a
        // control byte.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            shown += "\\n";
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (text.size() > limit) shown += "...";
    return shown;
}

// Gives one field more than there are separators: "a\nb\n" becomes "a", "b" and an empty field,
// and empty text gives one empty field. The result is therefore not empty, which CheckDayFiles
// needs for its pop_back.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t begin = 0;
    while (true) {
        const size_t end = text.find(separator, begin);
        // At the last field end is npos, and substr cuts the oversized count down to the rest of
        // the text.
        fields.push_back(text.substr(begin, end - begin));
        if (end == std::string::npos) return fields;
        begin = end + 1;
    }
}

// Any eight digits pass, whether or not they form a date. This also keeps "." and ".." out of
// ReadRun's list.
bool IsDayFileName(const std::string& name) {
    static const std::regex pattern("\\d{8}\\.txt");
    return std::regex_match(name, pattern);
}

// The lines the plug-in writes of its own.
bool IsOwnLine(const std::string& line) {
    // regex_match must cover the entire line, so one of these lines cut short does not pass and
    // CheckDayFiles reports it as torn. The pattern is static because compiling it for each line
    // would be slow.
    static const std::regex pattern(
        "TM=\\d\\d:\\d\\d:\\d\\d;LV=(25|50);PI=80000;TX=(Opened log file \\d{8}\\.txt\\.|"
        "Starting Log Manager 8\\.2\\.2\\.108683\\.|Stopping Log Manager\\.|"
        "Purging log file \\d{8}\\.txt\\.|Failed to open directory to purge old log files\\.)");
    return std::regex_match(line, pattern);
}

// What the plug-in itself may say on standard error: its wxLogError messages.
bool IsOwnMessage(const std::string& line) {
    static const std::regex pattern("(\\d\\d:\\d\\d:\\d\\d: )?(Error: |Warning: )?LogPI: .*");
    return std::regex_match(line, pattern);
}

// Gives for example "Write #7".
std::string Where(const JournalCall& call) {
    return call.entry + " #" + std::to_string(call.index);
}

std::string ExitText(int status) {
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended with wait status " + std::to_string(status);
}

// The seconds of the day a line is stamped with; -1 when it is cut before them.
int SecondOfDay(const std::string& line) {
    // The trailing .* accepts a line cut anywhere after the seconds, so a torn line can still be
    // traced to its call.
    static const std::regex stamp("TM=(\\d\\d):(\\d\\d):(\\d\\d).*");
    std::smatch match;
    if (!std::regex_match(line, match, stamp)) return -1;
    // A stamp of 10:00:05 gives 36000 + 0 + 5 = 36005.
    return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3]);
}

// Keeps a reference to the run, which must outlive the judge. Verdict adds to violations_ without
// clearing it, so a judge is good for one verdict.
class Judge {
  public:
    explicit Judge(const RunRecord& run) : run_(run) {}

    std::vector<Violation> Verdict() {
        // An exit status of 0 is not enough: the journal must also be marked finished. Otherwise
        // the crash is the only violation, since the later checks assume a session that ran to its
        // end.
        if (!WIFEXITED(run_.waitStatus) || WEXITSTATUS(run_.waitStatus) != 0 ||
            !run_.journal.finished) {
            std::string detail = "the session child " + ExitText(run_.waitStatus);
            int call = 0;
            if (!run_.journal.calls.empty()) {
                detail += " after " + Where(run_.journal.calls.back());
                // The last recorded call had returned, so the blame goes to the one after it: with
                // 6 as the last index, call 7. With no recorded call it stays 0.
                call = run_.journal.calls.back().index + 1;
            }
            if (!run_.errors.empty()) detail += "; its standard error: " + Shown(run_.errors);
            Add(kCrash, call, detail);
            return violations_;
        }
        CheckOutput();
        CheckSettings();
        CheckDayFiles();
        CheckStatuses();
        CheckWrites();
        return violations_;
    }

  private:
    void Add(const char* check, int call, const std::string& detail, const std::string& file = "") {
        violations_.push_back(Violation{check, call, detail, file});
    }

    // The first call after which the output had grown past `offset`.
    int CallWriting(long offset, bool onError) const {
        // The byte counts are running totals. With totals 0, 40 and 95, the byte at offset 40 is
        // the 41st, so the third call wrote it; hence > and not >=.
        for (const JournalCall& call : run_.journal.calls) {
            if ((onError ? call.errorBytes : call.outputBytes) > offset) return call.index;
        }
        return 0;
    }

    // The call whose clock the line's stamp shows.
    int CallStamped(const std::string& line) const {
        const int second = SecondOfDay(line);
        if (second < 0) return 0;
        for (const JournalCall& call : run_.journal.calls) {
            // The remainder by 86400 is the second within the day, the same scale as SecondOfDay.
            // The first call that matches is taken.
            if (call.clock % 86400 == second) return call.index;
        }
        return 0;
    }

    void CheckOutput() {
        // Nothing at all may appear on standard output, so the first byte, at offset 0, decides
        // which call is named.
        if (!run_.output.empty()) {
            Add(kOutput, CallWriting(0, false),
                "standard output holds \"" + Shown(run_.output) + "\"");
        }
        size_t offset = 0;
        // offset follows the start of each line within the whole text, so that CallWriting can
        // find its call. The 1 added per line is the line feed that Split removed.
        for (const std::string& line : Split(run_.errors, '\n')) {
            if (!line.empty() && !IsOwnMessage(line)) {
                const int call = CallWriting(static_cast<long>(offset), true);
                Add(kOutput, call,
                    "during " + CallName(run_, call) + " standard error got \"" + Shown(line) +
                        "\"");
                // Only the first foreign line is reported.
                return;
            }
            offset += line.size() + 1;
        }
    }

    // Between any two calls logpi.xml is the old file or the new one.
    void CheckSettings() {
        for (const JournalCall& call : run_.journal.calls) {
            if (call.settings == "before" || call.settings == "loaded" ||
                call.settings == "changed") {
                continue;
            }
            std::string detail = "after " + Where(call) + " logpi.xml is ";
            if (call.settings == "missing") {
                detail += "gone";
            } else {
                // Shows what follows the first colon. Without a colon npos + 1 wraps to 0 and the
                // whole value is shown.
                detail += "neither the old nor the new file (" +
                          call.settings.substr(call.settings.find(':') + 1) + " bytes)";
            }
            detail += run_.settingsExists
                          ? "; at the end it holds \"" + Shown(run_.settings, 400) + "\""
                          : "; at the end it is gone";
            Add(kSettings, call.index, detail, "logpi.xml");
            // Stops at the first bad state, since the same damage would otherwise be reported
            // again after each later call.
            return;
        }
    }

    // The pointer leads into run_.dayFiles. Null means there is no such file, while an empty file
    // gives an empty string.
    const std::string* DayFile(const std::string& name) const {
        for (const auto& [fileName, content] : run_.dayFiles) {
            if (fileName == name) return &content;
        }
        return nullptr;
    }

    // Compares whole lines, so a message found inside a longer line does not count. A last line
    // without its line feed does count; the missing line feed is a matter for CheckDayFiles.
    bool HoldsLine(const std::string& dayFile, const std::string& line) const {
        const std::string* content = DayFile(dayFile);
        if (content == nullptr) return false;
        for (const std::string& stored : Split(*content, '\n')) {
            if (stored == line) return true;
        }
        return false;
    }

    void CheckDayFiles() {
        // Keyed by the text of the line, so a second Write of the same text replaces the file
        // noted for the first.
        std::map<std::string, std::string> messageFiles;  // line -> the file it belongs in
        for (const JournalCall& call : run_.journal.calls) {
            if (call.entry == "Write") messageFiles[call.line] = call.dayFile;
        }
        const std::string morning = MorningDayFile();
        for (const auto& [name, whole] : run_.dayFiles) {
            // The names have eight digits and the same ending, so comparing them as text orders
            // them as dates.
            if (name < "20240105.txt") continue;  // planted stale, not written by the session
            std::string content = whole;
            if (name == kMorningDayFileName && run_.journal.planted) {
                // The lines planted before the session must still be there unchanged. They are
                // then cut off, so that what follows judges only the session's own lines. If they
                // have changed, the place where the session's part begins is unknown and the file
                // is skipped.
                if (content.compare(0, morning.size(), morning) != 0) {
                    Add(kTornLine, 0, name + " no longer begins with the lines it held before",
                        name);
                    continue;
                }
                content.erase(0, morning.size());
            }
            if (!content.empty() && content.back() != '\n') {
                const size_t start = content.rfind('\n');
                // For "a\nbc" the last line feed is at 1 and the tail is "bc"; with no line feed
                // the whole content is the tail.
                const std::string last = content.substr(start == std::string::npos ? 0 : start + 1);
                Add(kTornLine, CallStamped(last),
                    name + " ends inside a line: \"" + Shown(last) + "\"", name);
            }
            std::set<std::string> seen;
            std::vector<std::string> lines = Split(content, '\n');
            // The field dropped is either empty or the torn tail already reported, which would
            // otherwise be reported a second time.
            lines.pop_back();  // after the last line feed, checked above
            for (size_t i = 0; i < lines.size(); ++i) {
                const std::string& line = lines[i];
                const auto message = messageFiles.find(line);
                // A message in another day's file does not pass here. It falls through to the last
                // Add, unless it has the form of an own line.
                if (message != messageFiles.end() && message->second == name) {
                    // insert says false when the line was already seen in this file; seen starts
                    // empty for each file.
                    if (!seen.insert(line).second) {
                        Add(kDuplicateLine, CallStamped(line),
                            name + " holds \"" + line + "\" twice", name);
                    }
                    continue;
                }
                // Own lines may repeat, so they are not entered in seen.
                if (IsOwnLine(line)) continue;
                Add(kTornLine, CallStamped(line),
                    name + " holds a line that is no whole line of the session: \"" + Shown(line) +
                        "\"",
                    name);
            }
        }
    }

    // Only a failure to open the listing counts; a failed readdir in the same call is no excuse
    // for a missing document.
    bool ListingFailedIn(const JournalCall& call) const {
        for (const InjectedFault& fault : run_.faults) {
            if (fault.call == call.index &&
                (fault.function == "opendir" || fault.function == "fdopendir"))
                return true;
        }
        return false;
    }

    void CheckStatuses() {
        for (const JournalCall& call : run_.journal.calls) {
            // Empty means the call is fine. The bare entry name is a marker that the code below
            // replaces with the full list of values; any other text is reported as it stands.
            std::string wrong;
            const int32_t r = call.returned;
            if (call.entry == "Load") {
                if (r != 0 || call.descriptorStatus != 0) {
                    wrong = "returned " + std::to_string(r) + " with descriptor status " +
                            std::to_string(call.descriptorStatus);
                }
            } else if (call.entry == "Open") {
                // Open may return 0 or its one failure code, -2, and statusB must repeat whichever
                // it was. Write, IOCTL and Read follow the same scheme with codes and status
                // fields of their own.
                if ((r != 0 && r != -2) || call.statusA != 0 || call.statusB != r) wrong = "Open";
            } else if (call.entry == "Write") {
                // count must be 0 even when the Write is refused.
                if ((r != 0 && r != -4) || call.statusC != r || call.count != 0) wrong = "Write";
            } else if (call.entry == "IOCTL") {
                if ((r != 0 && r != -6) || call.statusB != r || call.statusC != 0) wrong = "IOCTL";
            } else if (call.entry == "Read") {
                if ((r != 0 && r != -4) || call.statusC != r) wrong = "Read";
                // A log directory that cannot be listed is answered with no
                // document at all: that is how a core tells it from a search
                // without matches.
                if (r == 0 && !call.closed && !ListingFailedIn(call))
                    wrong = "answered 0 without its closing document";
            } else if (call.entry == "Close" || call.entry == "Unload") {
                // No failure code is accepted here, so an injected fault must not show in the
                // result of Close or Unload.
                if (r != 0 || call.statusA != 0) wrong = call.entry;
            }
            if (wrong.empty()) continue;
            if (wrong == call.entry) {
                wrong = "returned " + std::to_string(r) + ", statusA " +
                        std::to_string(call.statusA) + ", statusB " + std::to_string(call.statusB) +
                        ", statusC " + std::to_string(call.statusC) + ", count " +
                        std::to_string(call.count);
            }
            Add(kStatus, call.index, Where(call) + " " + wrong);
        }
    }

    // The last call that still saw the fault; -1 when none was injected.
    int FaultOverAfter() const {
        if (run_.faults.empty()) return -1;
        // A repeating fault lasts until it is cleared: cleared before call 9, it was last active
        // in call 8. A single fault is over after the call it struck.
        if (run_.faultRepeats) return run_.journal.clearedBefore - 1;
        return run_.faults.front().call;
    }

    void CheckWrites() {
        const std::vector<JournalCall>& calls = run_.journal.calls;
        const int over = FaultOverAfter();
        // The Write that must succeed once the fault is over: Writes are refused
        // while a failed Open stands, so the first one after a successful Open.
        const JournalCall* recovery = nullptr;
        // Starts false, so a Write before the first successful Open cannot become the recovery.
        bool openStands = false;
        for (const JournalCall& call : calls) {
            if (call.entry == "Open") {
                openStands = call.returned == 0;
                // Each failed Open after the fault is reported until a recovery Write has been
                // found.
                if (over >= 0 && call.index > over && call.returned != 0 && recovery == nullptr) {
                    Add(kNoRecovery, call.index,
                        Where(call) + " after the fault was over returned " +
                            std::to_string(call.returned));
                }
            }
            // Without a fault over is -1 and recovery stays null, so each Write is then judged by
            // the lost-write rule alone.
            if (over >= 0 && recovery == nullptr && call.entry == "Write" && call.index > over &&
                openStands) {
                recovery = &call;
            }
        }
        // A second pass, because the recovery Write has to be known before the calls can be
        // judged.
        for (const JournalCall& call : calls) {
            if (call.entry != "Write") continue;
            const bool stored = HoldsLine(call.dayFile, call.line);
            // Compared by address, since recovery points into the same vector. This Write must
            // both return 0 and have its line stored, and the continue keeps it from being
            // reported as lost as well.
            if (&call == recovery) {
                if (call.returned != 0 || !stored) {
                    Add(kNoRecovery, call.index,
                        "the first Write after the fault was over, " + Where(call) + ", " +
                            (call.returned != 0 ? "returned " + std::to_string(call.returned)
                                                : "returned 0 but " + call.dayFile + " lacks \"" +
                                                      call.line + "\""),
                        call.dayFile);
                }
                continue;
            }
            // Only a return of 0 promises that the line is stored; a refused Write may leave
            // nothing behind.
            if (call.returned == 0 && !stored) {
                Add(kLostWrite, call.index,
                    Where(call) + " returned 0 but " + call.dayFile + " lacks \"" + call.line +
                        "\"",
                    call.dayFile);
            }
        }
    }

    const RunRecord& run_;
    std::vector<Violation> violations_;
};

}  // namespace

// A log that cannot be opened gives an empty list, which the rest of the code takes as no fault
// injected.
std::vector<InjectedFault> ReadInjectedFaults(const std::string& faultLog) {
    std::vector<InjectedFault> faults;
    std::string text;
    if (!ReadText(faultLog, &text)) return faults;
    for (const std::string& line : Split(text, '\n')) {
        const std::vector<std::string> fields = Split(line, '\t');
        // A record has eight fields split by tabs, as in fault, open, 1, fopen64, 13, 7, Write and
        // the path. The empty field after the last line feed is dropped here too.
        if (fields.size() < 8 || fields[0] != "fault") continue;
        InjectedFault fault;
        fault.family = fields[1];
        fault.n = std::atoi(fields[2].c_str());
        fault.function = fields[3];
        fault.error = std::atoi(fields[4].c_str());
        fault.call = std::atoi(fields[5].c_str());
        fault.entry = fields[6];
        fault.file = fields[7];
        faults.push_back(fault);
    }
    return faults;
}

RunRecord ReadRun(const RunPaths& paths, int waitStatus, bool faultRepeats) {
    RunRecord run;
    run.waitStatus = waitStatus;
    run.faultRepeats = faultRepeats;
    run.journal = ReadJournal(paths.journal);
    run.faults = ReadInjectedFaults(paths.faultLog);
    ReadText(paths.output, &run.output);
    ReadText(paths.errors, &run.errors);
    run.settingsExists = ReadText(paths.work + "/logpi.xml", &run.settings);
    const std::string logs = paths.work + "/logs";
    // If the directory cannot be opened, dayFiles stays empty, and Writes that returned 0 then
    // show up as lost.
    if (DIR* directory = opendir(logs.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            const std::string name = entry->d_name;
            std::string content;
            if (IsDayFileName(name) && ReadText(logs + "/" + name, &content)) {
                run.dayFiles.emplace_back(name, content);
            }
        }
        closedir(directory);
    }
    // readdir promises no order. Sorting by name puts the days in sequence and makes the
    // violations come out the same way each time.
    std::sort(run.dayFiles.begin(), run.dayFiles.end());
    return run;
}

std::vector<Violation> JudgeRun(const RunRecord& run) { return Judge(run).Verdict(); }

// The result points into run.faults and is valid only as long as the run is. It is null only when
// no fault was injected.
const InjectedFault* FaultBehind(const RunRecord& run, const Violation& violation) {
    const auto onFile = [&violation](const InjectedFault& fault) {
        // The fault holds a path and the violation a bare file name, so the name is searched for
        // within the path.
        return !violation.file.empty() && fault.file.find(violation.file) != std::string::npos;
    };
    // Best first: in the call on its file, in the call, before it on its file, before it.
    const InjectedFault* best[4] = {nullptr, nullptr, nullptr, nullptr};
    for (const InjectedFault& fault : run.faults) {
        // Counts on the faults being in the order of their calls. For a violation without a call
        // the loop ends at once and the first fault is returned.
        if (violation.call == 0 || fault.call > violation.call) break;
        const bool inCall = fault.call == violation.call;
        // Ranks run from 0, in the call and on the file, to 3, before the call and on another
        // file.
        const int rank = (inCall ? 0 : 2) + (onFile(fault) ? 0 : 1);
        // Within the call the first fault is kept, before it the latest one. With faults in calls
        // 3, 5 and 5, none on the file, and a violation in call 5, the first fault of call 5 is
        // chosen.
        if (!inCall || best[rank] == nullptr) best[rank] = &fault;
    }
    for (const InjectedFault* fault : best) {
        if (fault != nullptr) return fault;
    }
    return run.faults.empty() ? nullptr : &run.faults.front();
}

// A crash can name a call the journal does not hold, one past the last; that gives "call #7"
// instead of an entry name.
std::string CallName(const RunRecord& run, int call) {
    for (const JournalCall& recorded : run.journal.calls) {
        if (recorded.index == call) return Where(recorded);
    }
    return call == 0 ? "" : "call #" + std::to_string(call);
}

}  // namespace logpi::fault_sweep
