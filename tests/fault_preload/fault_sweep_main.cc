// fault_sweep: runs the session once for every n up to its count of calls of
// one family, with the n-th call (or every call from the n-th on) failing,
// and judges each run.
//   fault_sweep sweep FAMILY          the whole sweep of one family
//   fault_sweep case FAMILY N ERRNO [from-on]
//                                     one run, its directory kept and shown
//   fault_sweep probe-check           the preload's failures against glibc's
// LOGPI_FAULT_JOBS runs that many sessions at once (default 2).
// LOGPI_FAULT_KNOWN_VIOLATIONS lists check@function@entry keys that are
// reported but do not fail the sweep, until the plug-in is fixed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fault_preload/fault_control.h"
#include "tests/fault_preload/fault_session.h"
#include "tests/fault_preload/preload_probe.h"
#include "tests/fault_preload/run_verdict.h"

extern char** environ;

namespace logpi::fault_sweep {
namespace {

struct ErrorName {
    int value;
    const char* name;
};
// Used in both directions: ErrorNamed parses the command line with it and NameOfError prints with
// it. An errno added to ErrorsOf needs an entry here, or reports show "?".
constexpr ErrorName kErrors[] = {
    {ENOSPC, "ENOSPC"}, {EIO, "EIO"}, {EACCES, "EACCES"}, {EINTR, "EINTR"}};

const char* NameOfError(int error) {
    for (const ErrorName& known : kErrors) {
        if (known.value == error) return known.name;
    }
    return "?";
}

int ErrorNamed(const std::string& name) {
    for (const ErrorName& known : kErrors) {
        if (name == known.name) return known.value;
    }
    // 0 is no errno, so main can take it to mean an unknown name and show the usage text.
    return 0;
}

const std::vector<std::string>& Families() {
    // Expands the shared family list, keeping each name as a string and dropping its functions, so
    // the command line accepts the same families that fault_control.h defines.
    static const std::vector<std::string> families = {
#define LOGPI_FAMILY_STRING(name, functions) #name,
        LOGPI_FAULT_FAMILIES(LOGPI_FAMILY_STRING)
#undef LOGPI_FAMILY_STRING
    };
    return families;
}

// ENOSPC and EIO everywhere; EACCES where a permission is checked; EINTR where
// a slow device can interrupt. EINTR is transient by nature: once only.
std::vector<int> ErrorsOf(const std::string& family) {
    // "open" gets ENOSPC, EIO and EACCES; "read" gets ENOSPC, EIO and EINTR; a family in neither
    // list below gets just the first two.
    std::vector<int> errors = {ENOSPC, EIO};
    for (const char* name : {"open", "mkdir", "opendir", "rename", "unlink"}) {
        if (family == name) errors.push_back(EACCES);
    }
    for (const char* name : {"read", "write", "fwrite"}) {
        if (family == name) errors.push_back(EINTR);
    }
    return errors;
}

struct FaultCase {
    std::string family;  // empty: the clean, counting run
    // Counted from 1, so the 0 of a default FaultCase names no call.
    int n = 0;
    int error = 0;
    bool fromOn = false;

    // count is the clean session's total, giving text such as "read call 3 of 12 fails with EIO
    // once".
    std::string Describe(int count) const {
        return family + " call " + std::to_string(n) + " of " + std::to_string(count) +
               " fails with " + NameOfError(error) + (fromOn ? " from then on" : " once");
    }
};

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

// A missing file and an empty one both give "", so callers see no counts or a settings mismatch
// instead of an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void RemoveTree(const std::string& path) {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing, which matters because the
    // Sweep destructor calls this.
    std::filesystem::remove_all(path, error);
}

std::string ScratchRoot(const std::string& label) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/logpi-faults-" + label + "-XXXXXX";
    // mkdtemp replaces the X's inside pattern itself, so the string returned is the name of the
    // new directory.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return pattern;
}

// The child's environment: ours, with the preload and the fault plan in place
// of any that came with us.
std::vector<std::string> ChildEnvironment(const FaultCase& fault, const RunPaths& paths) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        // The first prefix also drops LOGPI_FAULT_JOBS and LOGPI_FAULT_KNOWN_VIOLATIONS, which the
        // parent alone reads.
        if (variable.rfind("LOGPI_FAULT_", 0) == 0 || variable.rfind("LD_PRELOAD=", 0) == 0 ||
            variable.rfind("TZ=", 0) == 0) {
            continue;
        }
        variables.push_back(variable);
    }
    variables.push_back(std::string("LD_PRELOAD=") + LOGPI_FAULT_PRELOAD_PATH);
    // Puts local midnight at kMidnight; in another zone the day files would change at a different
    // moment than DayFileOf expects.
    variables.push_back("TZ=UTC0");
    variables.push_back(std::string(LOGPI_FAULT_ENV_LOG) + "=" + paths.faultLog);
    // The clean run gets the preload and its log but no fault plan, so it counts calls without
    // failing one.
    if (!fault.family.empty()) {
        variables.push_back(std::string(LOGPI_FAULT_ENV_FAMILY) + "=" + fault.family);
        variables.push_back(std::string(LOGPI_FAULT_ENV_AT) + "=" + std::to_string(fault.n));
        variables.push_back(std::string(LOGPI_FAULT_ENV_ERRNO) + "=" + std::to_string(fault.error));
        variables.push_back(std::string(LOGPI_FAULT_ENV_FROM_ON) + "=" +
                            (fault.fromOn ? "1" : "0"));
    }
    return variables;
}

// Starts `fault_sweep <mode> <root>` under the preload, its output into files.
pid_t Spawn(const char* mode, const FaultCase& fault, const RunPaths& paths) {
    const std::vector<std::string> variables = ChildEnvironment(fault, paths);
    std::vector<char*> environment;
    for (const std::string& variable : variables) {
        // These pointers refer into variables, which must stay alive and unchanged until execve
        // has run.
        environment.push_back(const_cast<char*>(variable.c_str()));
    }
    environment.push_back(nullptr);
    const pid_t child = fork();
    // The parent leaves here with the child's pid, or with -1 if fork failed; everything below
    // runs in the child.
    if (child != 0) return child;
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The original descriptors close at exec, while the copies dup2 makes on 0, 1 and 2 do not
    // inherit the close-on-exec flag and stay open.
    const int output = open(paths.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errors = open(paths.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
        dup2(errors, 2) < 0) {
        // _exit, not exit, because the child holds a copy of the parent's stdio buffers, and
        // flushing them would print that text twice. Status 4 stands for a failure before the
        // session program started.
        _exit(4);
    }
    char self[] = "/proc/self/exe";
    char* arguments[] = {self, const_cast<char*>(mode), const_cast<char*>(paths.root.c_str()),
                         nullptr};
    // A fresh exec is needed because the dynamic loader reads LD_PRELOAD at program start; fork
    // alone would leave the child without the library.
    execve(self, arguments, environment.data());
    _exit(4);
}

// Gives each run a directory of its own, so sessions running side by side share neither settings
// nor logs.
RunPaths PrepareRun(const std::string& root) {
    RunPaths paths(root);
    mkdir(paths.root.c_str(), 0755);
    mkdir(paths.work.c_str(), 0755);
    WriteText(paths.work + "/logpi.xml", kSettingsBefore);
    return paths;
}

// What one family's clean session does: its calls of each function.
struct CallCount {
    int calls = 0;
    std::string functions;  // "fopen64=4,fclose=3"
};

std::map<std::string, CallCount> ReadCallCounts(const std::string& faultLog) {
    std::map<std::string, CallCount> counts;
    std::istringstream in(ReadText(faultLog));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind, family, functions;
        int calls = 0;
        // The fault log also holds other kinds of lines, which are skipped. "calls read 12
        // read=12" becomes the entry "read" with 12 calls.
        if (!(fields >> kind >> family >> calls) || kind != "calls") continue;
        // May find nothing, which leaves functions empty and the entry still valid.
        fields >> functions;
        counts[family] = CallCount{calls, functions};
    }
    return counts;
}

// The plug-in's normal form of a settings file: what Load writes back.
std::string LoadedForm(const std::string& root, const std::string& settings) {
    // The same directory serves for each form, which works because it is removed before this
    // function returns.
    const std::string directory = root + "/load";
    mkdir(directory.c_str(), 0755);
    WriteText(directory + "/logpi.xml", settings);
    const pid_t child = fork();
    // Loading in a child keeps the plug-in and the change of directory out of the sweep's own
    // process. No fault plan is set up on this path.
    if (child == 0) _exit(RunLoadOnly(directory, LOGPI_PLUGIN_PATH));
    int status = 0;
    waitpid(child, &status, 0);
    const std::string loaded = ReadText(directory + "/logpi.xml");
    RemoveTree(directory);
    // The failure text equals none of the expected settings, so the caller's comparison fails
    // without a separate error path.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? loaded : "(Load failed)";
}

struct Finding {
    FaultCase fault;
    // Left at its defaults when FaultBehind finds no injected call to blame.
    InjectedFault behind;  // the failed call behind it
    Violation violation;
    std::string call;  // the entry-point call it shows in, e.g. "Write #5"
    // Empty when the violation belongs to no single call; KeyOf then takes the entry from behind.
    std::string run;   // the run's directory
};

// check@function@entry: what broke, which failed call broke it, in which entry point.
std::string KeyOf(const Finding& finding) {
    // Cuts the call number off, so "Write #5" and "Write #7" both give "Write" and repeated
    // findings share one key.
    const std::string entry = finding.call.empty() ? finding.behind.entry
                                                   : finding.call.substr(0, finding.call.find(' '));
    return finding.violation.check + "@" + finding.behind.function + "@" + entry;
}

std::set<std::string> KnownViolations() {
    std::set<std::string> known;
    const char* list = std::getenv("LOGPI_FAULT_KNOWN_VIOLATIONS");
    std::istringstream in(list != nullptr ? list : "");
    // Keys are split at commas and matched exactly; a space after a comma becomes part of the key.
    // Empty items, as in "a,,b", are dropped.
    for (std::string key; std::getline(in, key, ',');) {
        if (!key.empty()) known.insert(key);
    }
    return known;
}

class Sweep {
  public:
    explicit Sweep(std::string family)
        : family_(std::move(family)), root_(ScratchRoot(family_)), known_(KnownViolations()) {
        const char* jobs = std::getenv("LOGPI_FAULT_JOBS");
        // A value that is not a number, or is below 1, gives one job; Run would start nothing with
        // zero slots.
        jobs_ = jobs != nullptr ? std::max(1, std::atoi(jobs)) : 2;
    }
    ~Sweep() {
        if (!keep_) RemoveTree(root_);
    }
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;

    // The clean session must pass every check; it gives the sweep its size.
    bool Count() {
        // The clean run goes through the same PrepareRun and Spawn as the faulty ones, so its call
        // count applies to them.
        const RunPaths paths = PrepareRun(root_ + "/clean");
        const pid_t child = Spawn("session", FaultCase{}, paths);
        int status = 0;
        // Waits for this one pid, so no finished clean run is left for the wait in Run to collect.
        waitpid(child, &status, 0);
        const std::vector<Violation> violations = JudgeRun(ReadRun(paths, status, false));
        for (const Violation& violation : violations) {
            std::printf("clean session: %s: %s\n", violation.check.c_str(),
                        violation.detail.c_str());
        }
        const std::map<std::string, CallCount> counts = ReadCallCounts(paths.faultLog);
        const auto found = counts.find(family_);
        if (found == counts.end()) {
            std::printf("clean session: no call counts in %s\n", paths.faultLog.c_str());
            // Leaves the directory in place so that the fault log named in the message can be
            // read.
            keep_ = true;
            return false;
        }
        count_ = found->second;
        // Read before RemoveTree deletes the run; the call counts above were taken for the same
        // reason.
        const std::string settings = ReadText(paths.work + "/logpi.xml");
        RemoveTree(paths.root);
        if (settings != kSettingsChanged) {
            std::printf("clean session: logpi.xml after the session is not the changed file\n");
            return false;
        }
        return violations.empty();
    }

    // The old and the new file load to the settings of one of them.
    bool CheckSettingsForms() {
        bool ok = true;
        // The short form must become the loaded one, while the loaded and changed forms must come
        // back unchanged. Otherwise the byte comparisons in SettingsState would not mark settled
        // states of the file.
        const std::pair<const char*, const char*> forms[] = {{kSettingsBefore, kSettingsLoaded},
                                                             {kSettingsLoaded, kSettingsLoaded},
                                                             {kSettingsChanged, kSettingsChanged}};
        for (const auto& [file, normal] : forms) {
            // Goes on after a match or a mismatch, so one pass reports each form that differs.
            if (LoadedForm(root_, file) == normal) continue;
            std::printf("settings: \"%s\" does not load to \"%s\"\n", file, normal);
            ok = false;
        }
        return ok;
    }

    // Every n of the family, with each of its errnos, once and from then on.
    std::vector<FaultCase> AllCases() const {
        // With 5 calls of "read" this gives 25 cases: 10 each for ENOSPC and EIO, once and from
        // then on, and 5 for EINTR. A family without calls gives an empty list.
        std::vector<FaultCase> cases;
        for (int error : ErrorsOf(family_)) {
            for (bool fromOn : {false, true}) {
                if (fromOn && error == EINTR) continue;
                for (int n = 1; n <= count_.calls; ++n) {
                    cases.push_back(FaultCase{family_, n, error, fromOn});
                }
            }
        }
        return cases;
    }

    void Run(const std::vector<FaultCase>& cases) {
        size_t next = 0;
        // Maps a child's pid to its index in cases. The index also names the run directory, so
        // nothing else has to be remembered per child.
        std::map<pid_t, size_t> running;
        while (next < cases.size() || !running.empty()) {
            // Fills the free slots first, then waits for one child, so at most jobs_ sessions run
            // at a time and a finished one is replaced on the next round.
            while (next < cases.size() && static_cast<int>(running.size()) < jobs_) {
                const RunPaths paths = PrepareRun(RunRoot(next));
                running[Spawn("session", cases[next], paths)] = next;
                ++next;
            }
            int status = 0;
            // Takes whichever child ends first, so findings gather in order of completion, which
            // can differ from the order of cases when several jobs run.
            const pid_t done = wait(&status);
            if (done < 0) break;
            const auto found = running.find(done);
            if (found == running.end()) continue;
            // Judged as soon as the run ends, so that its directory can be removed before many
            // others pile up.
            Judge(cases[found->second], RunPaths(RunRoot(found->second)), status);
            running.erase(found);
        }
        runs_ += static_cast<int>(cases.size());
    }

    // Prints every finding; true when none is new.
    bool Report(double seconds) const {
        std::map<std::string, int> byKey;
        int unknown = 0;
        for (const Finding& finding : findings_) {
            const std::string key = KeyOf(finding);
            const bool isKnown = known_.count(key) != 0;
            // Counts findings, not keys. A single finding outside the known list makes the result
            // false and the sweep fail.
            if (!isKnown) ++unknown;
            ++byKey[key];
            std::printf("%s %s: %s; %s(%s) failed in %s #%d; %s\n",
                        isKnown ? "KNOWN VIOLATION" : "VIOLATION", key.c_str(),
                        finding.fault.Describe(count_.calls).c_str(),
                        finding.behind.function.c_str(), finding.behind.file.c_str(),
                        finding.behind.entry.c_str(), finding.behind.call,
                        finding.violation.detail.c_str());
        }
        std::string errors;
        for (int error : ErrorsOf(family_))
            errors += std::string(errors.empty() ? "" : " ") + NameOfError(error);
        std::printf("fault sweep %s: %d calls per session (%s), errnos %s, %d runs, %.1f s\n",
                    family_.c_str(), count_.calls, count_.functions.c_str(), errors.c_str(), runs_,
                    seconds);
        if (count_.calls == 0) {
            std::printf("  the session makes no call of this family inside the entry points\n");
        }
        for (const auto& [key, count] : byKey) {
            std::printf("  %s %s: %d runs\n", known_.count(key) ? "known" : "NEW", key.c_str(),
                        count);
        }
        // Points out list entries this sweep did not meet, without affecting the result. A list
        // shared between families will also show the keys of the others here.
        for (const std::string& key : known_) {
            if (byKey.count(key) == 0)
                std::printf("  listed as known but not found: %s\n", key.c_str());
        }
        // A run in newRuns_ is also in failedRuns_, so the difference is the runs with known
        // violations alone. With 24 runs, 5 failed and 2 of them new, it prints 19 clean, 3 known
        // and 2 new.
        std::printf(
            "fault sweep %s: %d runs, %d clean, %d with known violations only, %d with new ones\n",
            family_.c_str(), runs_, runs_ - static_cast<int>(failedRuns_.size()),
            static_cast<int>(failedRuns_.size() - newRuns_.size()),
            static_cast<int>(newRuns_.size()));
        return unknown == 0;
    }

    void Keep() { keep_ = true; }

  private:
    std::string RunRoot(size_t index) const { return root_ + "/run-" + std::to_string(index); }

    void Judge(const FaultCase& fault, const RunPaths& paths, int status) {
        // Everything needed is read from the directory here, because it may be gone by the end of
        // this function.
        const RunRecord run = ReadRun(paths, status, fault.fromOn);
        const std::vector<Violation> violations = JudgeRun(run);
        for (const Violation& violation : violations) {
            const InjectedFault* behind = FaultBehind(run, violation);
            findings_.push_back(Finding{fault, behind != nullptr ? *behind : InjectedFault{},
                                        violation, CallName(run, violation.call), paths.root});
        }
        if (!violations.empty()) failedRuns_.insert(paths.root);
        // findings_ holds earlier runs as well, so the directory name picks out those of this run.
        // One unknown key among several known ones is enough to count the run as new.
        for (const Finding& finding : findings_) {
            if (finding.run == paths.root && known_.count(KeyOf(finding)) == 0) {
                newRuns_.insert(paths.root);
            }
        }
        // Set by the case command, where the injected calls and the journal are shown and the
        // files stay for inspection.
        if (keep_) {
            std::printf("run kept in %s\n", paths.root.c_str());
            for (const InjectedFault& injected : run.faults) {
                std::printf("  injected: %s call %d, %s(%s) with %s in %s #%d\n",
                            injected.family.c_str(), injected.n, injected.function.c_str(),
                            injected.file.c_str(), NameOfError(injected.error),
                            injected.entry.c_str(), injected.call);
            }
            for (const JournalCall& call : run.journal.calls) {
                std::printf("  %s #%d returned %d %s\n", call.entry.c_str(), call.index,
                            call.returned, call.line.c_str());
            }
        } else {
            RemoveTree(paths.root);
        }
    }

    // Must stay ahead of root_, whose initializer reads it.
    std::string family_;
    std::string root_;
    std::set<std::string> known_;
    int jobs_ = 2;
    // Governs both the removal of single runs in Judge and that of the whole root in the
    // destructor.
    bool keep_ = false;
    CallCount count_;
    int runs_ = 0;
    std::vector<Finding> findings_;
    std::set<std::string> failedRuns_;
    std::set<std::string> newRuns_;
};

bool IsFamily(const std::string& name) {
    for (const std::string& family : Families()) {
        if (family == name) return true;
    }
    return false;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: fault_sweep sweep FAMILY | case FAMILY N ERRNO [from-on] | "
                 "probe-check\nfamilies:");
    for (const std::string& family : Families()) std::fprintf(stderr, " %s", family.c_str());
    std::fprintf(stderr, "\n");
    return 2;
}

int SweepFamily(const std::string& family) {
    const auto start = std::chrono::steady_clock::now();
    Sweep sweep(family);
    // Count has to come first: it fills the call count from which AllCases builds its list. If
    // either check fails, no fault is injected, since its findings could not be told from the
    // session's own.
    if (!sweep.Count() || !sweep.CheckSettingsForms()) {
        std::printf("fault sweep %s: the session fails without a fault\n", family.c_str());
        return 1;
    }
    sweep.Run(sweep.AllCases());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return sweep.Report(seconds) ? 0 : 1;
}

int OneCase(const std::string& family, int n, int error, bool fromOn) {
    Sweep sweep(family);
    // Called before Run, because Judge decides there whether to delete the run's directory.
    sweep.Keep();
    // Unlike a sweep, a single case goes on after a failing clean session, since its purpose is to
    // show what happens.
    if (!sweep.Count()) std::printf("(the clean session fails too)\n");
    sweep.Run({FaultCase{family, n, error, fromOn}});
    sweep.Report(0);
    // The exit status is 0 whatever the run showed; the printed report is the result.
    return 0;
}

}  // namespace
}  // namespace logpi::fault_sweep

int main(int argc, char** argv) {
    using namespace logpi::fault_sweep;
    const std::string mode = argc > 1 ? argv[1] : "";
    // Entered through Spawn, which starts this same program again with the run's root as the
    // argument. Usage leaves this mode out.
    if (mode == "session" && argc == 3) {
        // A session that hangs is ended and reported like a crash.
        alarm(60);
        return RunSession(RunPaths(argv[2]), LOGPI_PLUGIN_PATH);
    }
    if (mode == "probe" && argc == 3) return RunPreloadProbe(argv[2]);
    if (mode == "probe-check" && argc == 2) {
        return CheckPreload(LOGPI_FAULT_PRELOAD_PATH, ScratchRoot("probe"));
    }
    if (mode == "sweep" && argc == 3 && IsFamily(argv[2])) return SweepFamily(argv[2]);
    // An unknown family or errno name falls through to Usage, so OneCase is reached with names the
    // tables contain.
    if (mode == "case" && (argc == 5 || argc == 6) && IsFamily(argv[2]) &&
        ErrorNamed(argv[4]) != 0) {
        return OneCase(argv[2], std::atoi(argv[3]), ErrorNamed(argv[4]),
                       argc == 6 && std::string(argv[5]) == "from-on");
    }
    // Reached by a missing or unknown mode and by a wrong number of arguments. The status is 2,
    // apart from the 1 of a sweep that found something.
    return Usage();
}
