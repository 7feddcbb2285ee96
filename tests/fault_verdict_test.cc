// The sweep's judge catches each kind of damage a fault can do: a record of
// a clean session passes, and each row breaks one thing in it.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/fault_preload/run_verdict.h"

namespace logpi::fault_sweep {
namespace {

// The times in these five lines follow the journal clocks of CleanRun: Open at -20 gives 23:59:40,
// the Writes at -15 and -10 give 23:59:45 and 23:59:50, Close at -5 gives 23:59:55. Change one
// side and the other has to follow.
constexpr char kOpened[] = "TM=23:59:40;LV=25;PI=80000;TX=Opened log file 20240105.txt.";
constexpr char kStarting[] = "TM=23:59:40;LV=50;PI=80000;TX=Starting Log Manager 8.2.2.108683.";
constexpr char kMessage0[] = "TM=23:59:45;LV=50;PI=30000;TX=message 0";
constexpr char kMessage1[] = "TM=23:59:50;LV=50;PI=30000;TX=message 1";
constexpr char kStopping[] = "TM=23:59:55;LV=50;PI=80000;TX=Stopping Log Manager.";

// Fields not set here keep the defaults of JournalCall, which the clean session relies on for its
// return values and statuses. A row that wants a failed call sets them afterwards.
JournalCall Call(int index, const char* entry, int64_t clock, const char* settings = "loaded") {
    JournalCall call;
    call.index = index;
    call.entry = entry;
    // The base is midnight UTC at the start of 2024-01-06, so a negative clock falls on the day
    // before: -15 becomes 1704499185, which is 23:59:45 on 2024-01-05 and belongs in 20240105.txt.
    call.clock = 1704499200 + clock;
    call.settings = settings;
    return call;
}

JournalCall WriteCall(int index, int64_t clock, const char* line) {
    JournalCall call = Call(index, "Write", clock);
    call.dayFile = "20240105.txt";
    call.line = line;
    return call;
}

// A short session that did everything right: Load, Open, two Writes, Read,
// Close, Unload, with one fault injected into the first Write.
RunRecord CleanRun() {
    RunRecord run;
    // An index counts from 1 and a vector position from 0, so calls[2] in the tests below is Write
    // #3 and calls[4] is Read #5.
    run.journal.calls = {Call(1, "Load", -25),         Call(2, "Open", -20),
                         WriteCall(3, -15, kMessage0), WriteCall(4, -10, kMessage1),
                         Call(5, "Read", -8),          Call(6, "Close", -5),
                         Call(7, "Unload", -2)};
    run.journal.calls[4].closed = true;
    run.journal.clearedBefore = 6;
    run.journal.finished = true;
    // The 3 before the entry name ties the fault to the first Write, which nevertheless succeeded
    // and left its line. Write #4 is therefore the call that shows recovery.
    run.faults = {InjectedFault{"fwrite", 3, "fwrite", 28, 3, "Write", "/w/logs/20240105.txt"}};
    run.settings = kSettingsLoaded;
    run.settingsExists = true;
    // The older file stands first and holds text that is no log line, so the judge has to pass
    // over day files the session did not write. DayFile counts on the judged file being second.
    run.dayFiles = {{"20231001.txt", "planted, not judged"},
                    {"20240105.txt", std::string(kOpened) + "\n" + kStarting + "\n" + kMessage0 +
                                         "\n" + kMessage1 + "\n" + kStopping + "\n"}};
    return run;
}

// The reference goes stale when dayFiles grows, so edit through it before appending another file.
std::string& DayFile(RunRecord& run) { return run.dayFiles[1].second; }

// Changes the first occurrence. When the text is not there, find gives npos and replace throws
// std::out_of_range, so a row that no longer matches the clean record fails instead of damaging
// nothing.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
}

// Keeps the order and the repeats of JudgeRun, so an expected list must name the checks in the
// order they are reported, once per violation.
std::vector<std::string> Checks(const RunRecord& run) {
    std::vector<std::string> checks;
    for (const Violation& violation : JudgeRun(run)) checks.push_back(violation.check);
    return checks;
}

TEST(FaultVerdict, ACleanSessionPasses) {
    EXPECT_TRUE(JudgeRun(CleanRun()).empty());
    RunRecord repeated = CleanRun();
    // The record still holds a fault that did no harm; declaring it repeating must not become a
    // violation by itself.
    repeated.faultRepeats = true;
    EXPECT_TRUE(JudgeRun(repeated).empty());
}

struct Damage {
    const char* name;
    std::function<void(RunRecord&)> apply;
    std::vector<std::string> checks;
};

// A row lists the complete result, so a damage that also sets off a second check fails here. On
// Linux a wait status equal to a signal number means death by that signal, which is why SIGABRT
// can be assigned directly.
TEST(FaultVerdict, EachDamageIsReportedUnderItsCheck) {
    const std::vector<Damage> damages = {
        {"AbortedChild", [](RunRecord& r) { r.waitStatus = SIGABRT; }, {kCrash}},
        {"ChildThatStoppedHalfway",
         [](RunRecord& r) {
             // Leaves Load, Open and the first Write. The wait status is still 0, so the
             // unfinished journal has to be enough to report the crash.
             r.journal.calls.resize(3);
             r.journal.finished = false;
         },
         {kCrash}},
        {"ForeignTextOnStandardError",
         [](RunRecord& r) { r.errors = "23:59:45: Error: Write error on file ''\n"; },
         {kOutput}},
        {"AnythingOnStandardOutput", [](RunRecord& r) { r.output = "x"; }, {kOutput}},
        {"SettingsTornByASave",
         [](RunRecord& r) { r.journal.calls[5].settings = "other"; },
         {kSettings}},
        {"SettingsGone",
         [](RunRecord& r) { r.journal.calls[0].settings = "missing"; },
         {kSettings}},
        {"HalfALine",
         [](RunRecord& r) { Replace(DayFile(r), kMessage0, "TM=23:59:45;LV=50;PI"); },
         {kTornLine, kLostWrite}},
        {"FileEndingInsideALine", [](RunRecord& r) { DayFile(r).pop_back(); }, {kTornLine}},
        {"MessageStoredTwice",
         [](RunRecord& r) { DayFile(r) += std::string(kMessage1) + "\n"; },
         {kDuplicateLine}},
        {"MessageInTheWrongFile",
         [](RunRecord& r) {
             // The line survives whole, but the journal names 20240105.txt for Write #4. It counts
             // as out of place in the new file and as missing after the fault in its own.
             Replace(DayFile(r), std::string(kMessage1) + "\n", "");
             r.dayFiles.emplace_back("20240106.txt", std::string(kMessage1) + "\n");
         },
         {kTornLine, kNoRecovery}},
        {"AcknowledgedWriteMissing",
         [](RunRecord& r) { Replace(DayFile(r), std::string(kMessage0) + "\n", ""); },
         {kLostWrite}},
        {"NoWriteAfterTheFault",
         [](RunRecord& r) { r.journal.calls[3].returned = r.journal.calls[3].statusC = -4; },
         {kNoRecovery}},
        {"WriteStatusNotInItsRecord",
         [](RunRecord& r) { r.journal.calls[2].statusC = 7; },
         {kStatus}},
        {"ReadWithoutItsClosingDocument",
         [](RunRecord& r) { r.journal.calls[4].closed = false; },
         {kStatus}},
        {"OpenAnsweringAnUnknownCode",
         [](RunRecord& r) {
             // Return value and status agree here, so it is the code itself that is rejected and
             // not a difference between the two.
             r.journal.calls[1].returned = -7;
             r.journal.calls[1].statusB = -7;
         },
         {kStatus}},
    };
    // Damages do not add up, because each row starts from a fresh clean record.
    for (const Damage& damage : damages) {
        RunRecord run = CleanRun();
        damage.apply(run);
        EXPECT_EQ(Checks(run), damage.checks) << damage.name;
    }
}

TEST(FaultVerdict, AnUnlistableLogDirectoryIsAnsweredWithoutAnyDocument) {
    RunRecord run = CleanRun();
    run.journal.calls[4].closed = false;
    // Call 5 is the Read, so this fault explains why its document was never closed. The fault in
    // Write #3 stays in the list and explains nothing here.
    run.faults.push_back(InjectedFault{"opendir", 1, "opendir", 5, 5, "Read", "/w/logs"});
    EXPECT_TRUE(JudgeRun(run).empty());
    // The family remains "opendir", so the excuse hangs on the function that failed: a listing
    // that breaks off midway still owes its closing document.
    run.faults.back().function = "readdir";
    EXPECT_EQ(Checks(run), std::vector<std::string>{kStatus});
}

TEST(FaultVerdict, ThePlugInsOwnMessagesMayGoToStandardError) {
    RunRecord run = CleanRun();
    // Differs from the foreign text rejected above by the "LogPI: " after "Error: ".
    run.errors = "23:59:45: Error: LogPI: Failed to broadcast configuration to core.\n";
    EXPECT_TRUE(JudgeRun(run).empty());
}

TEST(FaultVerdict, AFailedOpenExcusesWritesUntilTheNextOpenSucceeds) {
    RunRecord run = CleanRun();
    // Moves the fault from the first Write to the Open, so that both Writes follow a failed Open.
    run.faults[0].call = 2;
    run.journal.calls[1].returned = run.journal.calls[1].statusB = -2;
    run.journal.calls[2].returned = run.journal.calls[2].statusC = -4;
    run.journal.calls[3].returned = run.journal.calls[3].statusC = -4;
    // The two messages must be adjacent in the file, since they are removed as one piece of text.
    Replace(DayFile(run), std::string(kMessage0) + "\n" + kMessage1 + "\n", "");
    EXPECT_TRUE(JudgeRun(run).empty());

    // The core opens again once the fault is over; that Open must succeed.
    JournalCall reopen = Call(5, "Open", -9);
    reopen.returned = reopen.statusB = -2;
    // Position 4 is between the second Write and the Read, which fits the clock of -9 between -10
    // and -8.
    run.journal.calls.insert(run.journal.calls.begin() + 4, reopen);
    EXPECT_EQ(Checks(run), std::vector<std::string>{kNoRecovery});
}

TEST(FaultVerdict, ViolationsShowTheCallAndTheFailedCallBehindThem) {
    RunRecord run = CleanRun();
    run.faultRepeats = true;
    // The first two faults share Write #3 but differ in file; the third has the right file but the
    // wrong call. Choosing by call alone would give n 3, and choosing the latest on the file would
    // give n 5.
    run.faults = {InjectedFault{"fwrite", 3, "fflush", 5, 3, "Write", "/w/logs/other.txt"},
                  InjectedFault{"fwrite", 4, "fwrite", 5, 3, "Write", "/w/logs/20240105.txt"},
                  InjectedFault{"fwrite", 5, "fwrite", 5, 4, "Write", "/w/logs/20240105.txt"}};
    // The same damage as the HalfALine row, so a torn line and a lost write are expected, and both
    // have to point to the Write whose line was cut.
    Replace(DayFile(run), kMessage0, "TM=23:59:45;LV=50;PI");
    const std::vector<Violation> violations = JudgeRun(run);
    ASSERT_EQ(violations.size(), 2u);
    for (const Violation& violation : violations) {
        EXPECT_EQ(CallName(run, violation.call), "Write #3") << violation.check;
        const InjectedFault* behind = FaultBehind(run, violation);
        ASSERT_NE(behind, nullptr);
        EXPECT_EQ(behind->n, 4) << "the first failed call in Write #3 on the damaged file";
    }
}

}  // namespace
}  // namespace logpi::fault_sweep
