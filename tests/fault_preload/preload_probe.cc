/*
 * Runs small scenarios against a preloaded library that makes chosen C library calls fail, and
 * checks what each failure leaves in the return value, errno, the stream and the file.
 * CheckPreload is the parent's half: for each case it builds an environment holding the preload
 * and the fault plan, forks, and executes its own binary again. RunPreloadProbe is the child's
 * half: it looks up the preload's controls and runs the case the environment names. Both halves
 * walk the same ProbeCases table, so a name set by one is found by the other. The outcome travels
 * back as the exit status, the reason through a file that receives standard error.
 */
#include "tests/fault_preload/preload_probe.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fault_preload/fault_control.h"

extern char** environ;

namespace logpi::fault_sweep {
namespace {

// The pointers are looked up at run time, so the binary does not link against the preload.
// RunPreloadProbe rejects a null one before running a case, which is why the cases call them
// unchecked.
struct Controls {
    LogpiFaultEnterFunction enter;
    LogpiFaultLeaveFunction leave;
    LogpiFaultClearFunction clear;
    LogpiFaultSetClockFunction setClock;
};

// RTLD_DEFAULT searches the libraries loaded at startup, preloaded ones included, and gives null
// for an unknown name. The compiler cannot check that the type fits the name, so each pair must be
// matched by hand.
template <typename Function>
Function Control(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

// Gives an empty string both for an empty file and for one that cannot be opened.
std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// F_GETFD only queries the descriptor. Ask before anything else is opened, because the kernel
// hands out the lowest free number again and a reused one would look unreleased.
bool Released(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// What must hold; the first one that does not is the case's failure.
class Expect {
  public:
    // A failed check does not stop the case, so the cleanup after it still runs.
    void That(bool holds, const char* what) {
        if (!holds && failure_.empty()) failure_ = what;
    }
    // CheckPreload has pointed standard error at the case's own file, from which it prints this
    // text.
    int Result() const {
        if (failure_.empty()) return 0;
        std::fprintf(stderr, "%s\n", failure_.c_str());
        return 1;
    }

  private:
    std::string failure_;
};

// The child uses only name and run. The parent turns family, n, error and fromOn into environment
// variables, so the plan is in place before the child starts. Names must be unique, since the
// first match is the one that runs.
struct ProbeCase {
    const char* name;
    const char* family;
    int n;
    int error;
    bool fromOn;
    std::function<void(const Controls&, const std::string& directory, Expect&)> run;
};

const std::vector<ProbeCase>& ProbeCases() {
    static const std::vector<ProbeCase> cases = {
        {"UnbufferedFwriteLeavesHalfTheLineAndTheErrorFlag", "fwrite", 1, ENOSPC, false,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             const std::string path = directory + "/day.txt";
             FILE* file = std::fopen(path.c_str(), "a");
             // Without a buffer each fwrite reaches the file at once, so the file can be read
             // below without a flush. setvbuf has to come before any other use of the stream.
             setvbuf(file, nullptr, _IONBF, 0);
             c.enter(1, "probe");
             const size_t wrote = std::fwrite("0123456789", 1, 10, file);
             // Saved at once, because the checks that follow make library calls that may change
             // errno.
             const int error = errno;
             // Half of the 10 bytes asked for is 5, so "01234" is what must be in the file.
             expect.That(wrote == 5, "fwrite reports the half it wrote");
             expect.That(error == ENOSPC, "errno is the chosen one");
             expect.That(std::ferror(file) != 0, "the stream's error flag is set");
             expect.That(Content(path) == "01234", "the first half is in the file");
             std::clearerr(file);
             // The plan names only the first call and does not repeat, so this second fwrite goes
             // through.
             expect.That(std::fwrite("abc\n", 1, 4, file) == 4, "the next fwrite succeeds");
             c.leave();
             std::fclose(file);
             expect.That(Content(path) == "01234abc\n", "the next line follows the half");
         }},
        {"FailedFflushDropsTheBuffer", "fwrite", 1, EIO, false,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             const std::string path = directory + "/settings.tmp";
             FILE* file = std::fopen(path.c_str(), "w");
             // These 11 bytes stay in the stream's buffer and are written before enter(), so the
             // flush is the first thing the plan can count.
             std::fputs("<Options/>\n", file);
             c.enter(1, "probe");
             const int flushed = std::fflush(file);
             const int error = errno;
             c.leave();
             expect.That(flushed == EOF && error == EIO, "fflush fails with the chosen errno");
             expect.That(std::ferror(file) != 0, "the stream's error flag is set");
             // Had the failed flush kept the bytes, this fclose would write them now that the
             // fault is spent, and the check for an empty file would fail.
             expect.That(std::fclose(file) == 0, "fclose has nothing left to write");
             expect.That(Content(path).empty(), "the buffered bytes are gone, as in glibc");
         }},
        {"FflushWithNothingBufferedIsNeitherCountedNorFailed", "fwrite", 1, EIO, false,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             FILE* day = std::fopen((directory + "/day.txt").c_str(), "a");
             setvbuf(day, nullptr, _IONBF, 0);
             FILE* settings = std::fopen((directory + "/settings.tmp").c_str(), "w");
             std::fputs("<Options/>\n", settings);
             c.enter(1, "probe");
             // The plan fails call 1. If this empty flush were counted, it would take the fault
             // and the flush of settings would succeed.
             const int empty = std::fflush(day);
             const int pending = std::fflush(settings);
             c.leave();
             expect.That(empty == 0, "a flush without buffered bytes runs");
             expect.That(pending == EOF,
                         "the first flush with buffered bytes is the first counted");
             std::fclose(day);
             std::fclose(settings);
         }},
        {"FailedFcloseReleasesTheStream", "close", 1, EIO, false,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             FILE* file = std::fopen((directory + "/f").c_str(), "w");
             std::fputs("pending", file);
             // Fetched before fclose, since the stream may not be touched afterwards even when
             // fclose fails.
             const int fd = fileno(file);
             c.enter(1, "probe");
             const int closed = std::fclose(file);
             const int error = errno;
             c.leave();
             expect.That(closed == EOF && error == EIO, "fclose fails with the chosen errno");
             // Checked before Content opens a file, which could be given the same number.
             expect.That(Released(fd), "the descriptor is released");
             expect.That(Content(directory + "/f").empty(), "the pending bytes are lost");
         }},
        {"FailedCloseReleasesTheDescriptor", "close", 1, EIO, false,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             const int fd = open((directory + "/g").c_str(), O_WRONLY | O_CREAT, 0644);
             c.enter(1, "probe");
             const int closed = close(fd);
             const int error = errno;
             c.leave();
             expect.That(closed == -1 && error == EIO, "close fails with the chosen errno");
             // On Linux a failed close still frees the number, so a caller that retried could
             // close a file opened meanwhile.
             expect.That(Released(fd), "the descriptor is released");
         }},
        {"FailedFreadSetsTheErrorFlagAndKeepsThePosition", "read", 1, EIO, false,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             const std::string path = directory + "/day.txt";
             // The temporary stream is destroyed at the end of the statement, which puts the line
             // in the file before fopen.
             std::ofstream(path) << "TM=10:00:00;LV=50;PI=1;TX=x\n";
             FILE* file = std::fopen(path.c_str(), "rb");
             char buffer[64];
             c.enter(1, "probe");
             const size_t got = std::fread(buffer, 1, sizeof buffer, file);
             const int error = errno;
             expect.That(got == 0 && error == EIO, "fread fails with the chosen errno");
             expect.That(std::ferror(file) != 0, "the stream's error flag is set");
             std::clearerr(file);
             // 28 is the length of the whole line with its line feed, so the failed read consumed
             // nothing.
             expect.That(std::fread(buffer, 1, sizeof buffer, file) == 28,
                         "the next fread reads from the start");
             c.leave();
             std::fclose(file);
         }},
        {"FailedReaddirLooksLikeTheEndButForErrno", "opendir", 2, EIO, false,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             // opendir is call 1 of this family and readdir call 2, the one planned to fail.
             c.enter(1, "probe");
             DIR* listing = opendir(directory.c_str());
             // readdir returns null at the end as well as on an error and leaves errno alone at
             // the end, so only a zero set beforehand tells them apart.
             errno = 0;
             const dirent* entry = readdir(listing);
             const int error = errno;
             c.leave();
             expect.That(listing != nullptr, "the listing opens");
             expect.That(entry == nullptr && error == EIO, "readdir fails with the chosen errno");
             if (listing != nullptr) closedir(listing);
         }},
        {"FromThenOnFailsUntilCleared", "open", 2, EACCES, true,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             const std::string path = directory + "/h";
             c.enter(1, "probe");
             std::vector<FILE*> files;
             for (int i = 0; i < 3; ++i) files.push_back(std::fopen(path.c_str(), "w"));
             const int error = errno;
             // Ends the fault while the entry is still active, so the fourth fopen shows the
             // effect of clear() and not of leave().
             c.clear();
             files.push_back(std::fopen(path.c_str(), "w"));
             c.leave();
             expect.That(files[0] != nullptr, "the first call runs");
             expect.That(files[1] == nullptr && files[2] == nullptr && error == EACCES,
                         "the second and third fail");
             expect.That(files[3] != nullptr, "the call after the fault is over runs");
             for (FILE* file : files) {
                 if (file != nullptr) std::fclose(file);
             }
         }},
        {"CallsOutsideAnEntryPointAreNeitherCountedNorFailed", "open", 1, EACCES, false,
         [](const Controls& c, const std::string& directory, Expect& expect) {
             const std::string path = directory + "/i";
             FILE* outside = std::fopen(path.c_str(), "w");
             // The 7 and "Write" are passed only to be found again in the log line below.
             c.enter(7, "Write");
             FILE* inside = std::fopen(path.c_str(), "w");
             c.leave();
             expect.That(outside != nullptr, "an unarmed call runs and is not counted");
             expect.That(inside == nullptr, "the first armed call fails");
             if (outside != nullptr) std::fclose(outside);
             const char* log = std::getenv(LOGPI_FAULT_ENV_LOG);
             // 13 is EACCES on Linux. The function may be logged as fopen64 because a build with
             // 64-bit file offsets binds fopen to that name. Comparing the whole log also proves
             // that the call outside was not recorded.
             const std::string expected = "fault\topen\t1\tfopen64\t13\t7\tWrite\t" + path + "\n";
             const std::string alternative = "fault\topen\t1\tfopen\t13\t7\tWrite\t" + path + "\n";
             const std::string logged = Content(log != nullptr ? log : "");
             expect.That(logged == expected || logged == alternative,
                         "the log names the family, n, function, errno, call and file");
         }},
        {"TheClockIsTheDriversWhileTheMonotonicClockRuns", "", 0, 0, false,
         [](const Controls& c, const std::string&, Expect& expect) {
             c.setClock(1704499200);
             timespec realtime{}, first{}, second{};
             clock_gettime(CLOCK_REALTIME, &realtime);
             clock_gettime(CLOCK_MONOTONIC, &first);
             // Waits 2 ms so that the two monotonic readings cannot be equal unless that clock
             // stands still.
             usleep(2000);
             clock_gettime(CLOCK_MONOTONIC, &second);
             expect.That(std::time(nullptr) == 1704499200, "time() is the set clock");
             expect.That(realtime.tv_sec == 1704499200, "CLOCK_REALTIME is the set clock");
             expect.That(first.tv_sec != second.tv_sec || first.tv_nsec != second.tv_nsec,
                         "CLOCK_MONOTONIC still runs");
         }},
    };
    return cases;
}

}  // namespace

int RunPreloadProbe(const std::string& directory) {
    const Controls controls{Control<LogpiFaultEnterFunction>(LOGPI_FAULT_ENTER),
                            Control<LogpiFaultLeaveFunction>(LOGPI_FAULT_LEAVE),
                            Control<LogpiFaultClearFunction>(LOGPI_FAULT_CLEAR),
                            Control<LogpiFaultSetClockFunction>(LOGPI_FAULT_SET_CLOCK)};
    // Without the preload the lookups give null, and a case would crash on its first control call.
    if (!controls.enter || !controls.leave || !controls.clear || !controls.setClock) {
        std::fprintf(stderr, "the preload's controls are missing\n");
        return 1;
    }
    const char* name = std::getenv("LOGPI_PROBE_CASE");
    for (const ProbeCase& probe : ProbeCases()) {
        if (name == nullptr || std::strcmp(name, probe.name) != 0) continue;
        Expect expect;
        probe.run(controls, directory, expect);
        // One process runs one case, because the fault plan in its environment belongs to that
        // case alone.
        return expect.Result();
    }
    std::fprintf(stderr, "no probe case %s\n", name != nullptr ? name : "(none)");
    return 1;
}

int CheckPreload(const std::string& preloadPath, const std::string& root) {
    int failed = 0;
    int index = 0;
    for (const ProbeCase& probe : ProbeCases()) {
        // Case 0 gets root/0, with root/0.stderr and root/0.log beside it rather than inside, so
        // they do not mix with the files the case makes.
        const std::string directory = root + "/" + std::to_string(index++);
        mkdir(directory.c_str(), 0755);
        const std::string errors = directory + ".stderr";
        // This is the child's complete environment; nothing is inherited from the parent.
        std::vector<std::string> variables = {
            "LD_PRELOAD=" + preloadPath,
            std::string("LOGPI_PROBE_CASE=") + probe.name,
            std::string(LOGPI_FAULT_ENV_LOG) + "=" + directory + ".log",
            std::string(LOGPI_FAULT_ENV_FAMILY) + "=" + probe.family,
            std::string(LOGPI_FAULT_ENV_AT) + "=" + std::to_string(probe.n),
            std::string(LOGPI_FAULT_ENV_ERRNO) + "=" + std::to_string(probe.error),
            std::string(LOGPI_FAULT_ENV_FROM_ON) + "=" + (probe.fromOn ? "1" : "0")};
        // Holds pointers into the strings of variables, which must therefore stay unchanged until
        // execve. The closing null ends the list.
        std::vector<char*> environment;
        for (std::string& variable : variables) environment.push_back(variable.data());
        environment.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            const int output = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // _exit skips the flushing of stdio buffers, so output the parent still had pending is
            // not printed twice. Status 4 sets a failed start apart from the 1 of a failed check.
            if (output < 0 || dup2(output, 2) < 0) _exit(4);
            char self[] = "/proc/self/exe";
            char mode[] = "probe";
            char* arguments[] = {self, mode, const_cast<char*>(directory.c_str()), nullptr};
            execve(self, arguments, environment.data());
            _exit(4);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Death by a signal counts as a failure too, whatever the case had checked by then.
        const bool held = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::printf("%s %s%s%s", held ? "ok    " : "FAILED", probe.name, held ? "" : ": ",
                    held ? "\n" : Content(errors).c_str());
        if (!held) ++failed;
    }
    // The error_code overload does not throw, so a failed cleanup leaves the result as it is. The
    // stderr files go too, which is why each was printed inside the loop.
    std::error_code error;
    std::filesystem::remove_all(root, error);
    const int total = static_cast<int>(ProbeCases().size());
    std::printf("%d passed, %d failed\n", total - failed, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace logpi::fault_sweep
