/*
 * Runs one scripted plug-in session in the current process and records the outcome of its calls as
 * tab-separated journal lines, which ReadJournal turns back into a Journal. RunSession looks up
 * the preload's switches, swaps the plug-in's entry points for armed wrappers, then drives a
 * ReferenceCore through fixed clock times around midnight. The wrappers and the journal share the
 * global arming, whose lastCall numbers the entry-point calls. The journal is written after a
 * wrapper has left, so its own file access falls outside the armed stretch. RunLoadOnly does
 * without arming and journal.
 */
#include "tests/fault_preload/fault_session.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "host/core/plugin_library.h"
#include "host/core/reference_core.h"
#include "tests/fault_preload/fault_control.h"

namespace logpi::fault_sweep {

// SettingsState compares logpi.xml with these three texts byte for byte, so a changed space or
// number format here turns a state such as "loaded" into "other:<bytes>".
const char kSettingsBefore[] =
    "<?xml ?>\n<Options>\n    <LogSubdirectory value=\"logs\" />\n"
    "    <MaximumLogAge value=\"60\" />\n    <MinimumFreeBytes value=\"1\" />\n</Options>\n";
const char kSettingsLoaded[] =
    "<?xml ?>\n<Options>\n    <LogSubdirectory value=\"logs\" />\n"
    "    <MaximumLogAge value=\"60\" />\n    <LogThreshhold value=\"1\" />\n"
    "    <DefaultLevel value=\"50\" />\n    <MaxSearchResultSize value=\"4096\" />\n"
    "    <MinimumFreeBytes value=\"1.000000\" />\n</Options>\n";
const char kSettingsChanged[] =
    "<?xml ?>\n<Options>\n    <LogSubdirectory value=\"logs\" />\n"
    "    <MaximumLogAge value=\"30\" />\n    <LogThreshhold value=\"1\" />\n"
    "    <DefaultLevel value=\"50\" />\n    <MaxSearchResultSize value=\"4096\" />\n"
    "    <MinimumFreeBytes value=\"1.000000\" />\n</Options>\n";

// Builds names only and creates nothing on disk; the directories must exist before a session
// starts.
RunPaths::RunPaths(const std::string& directory)
    : root(directory),
      work(directory + "/work"),
      journal(directory + "/journal"),
      faultLog(directory + "/faults"),
      output(directory + "/stdout"),
      errors(directory + "/stderr") {}

namespace {

// Equals 196608 in decimal, the module ID sent by the second IOCTL, and shows as the hexadecimal
// "PI=30000" in the expected lines; the three must change together.
constexpr uint32_t kSender = 0x30000;
constexpr int64_t kMidnight = 1704499200;  // 2024-01-06 00:00:00 UTC
// Older than the first age limit (60 days), and older than the second (30) only.
constexpr const char* kStaleDayFiles[] = {"20231001.txt", "20231201.txt"};

template <typename Function>
Function Control(const char* name) {
    // Gives null when no loaded library exports the name, which is how a process started without
    // the preload is noticed by Arming::Found.
    return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

// The preload's switches, and the entry points wrapped so that only their
// own calls into the C library are counted.
struct Arming {
    LogpiFaultEnterFunction enter = nullptr;
    LogpiFaultLeaveFunction leave = nullptr;
    LogpiFaultClearFunction clear = nullptr;
    LogpiFaultSetClockFunction setClock = nullptr;
    LogpiFaultWriteCountsFunction writeCounts = nullptr;
    LoadFunction load = nullptr;
    RecordFunction unload = nullptr, open = nullptr, close = nullptr;
    LogRequestFunction read = nullptr, write = nullptr;
    ControlFunction ioctl = nullptr;
    // Number of the latest armed call, starting at 1 for the first. The journal reads it after the
    // call returns, so an entry and its journal line carry the same index.
    int lastCall = 0;

    bool Found() const { return enter && leave && clear && setClock && writeCounts; }
};

Arming arming;

class ArmedScope {
  public:
    // The number is raised before enter is called, so the preload already sees the index the
    // journal will record.
    explicit ArmedScope(const char* entry) { arming.enter(++arming.lastCall, entry); }
    ~ArmedScope() { arming.leave(); }
    ArmedScope(const ArmedScope&) = delete;
    ArmedScope& operator=(const ArmedScope&) = delete;
};

int32_t ArmedLoad(CoreRecord* core, ModuleDescriptor* descriptor) {
    const ArmedScope scope("Load");
    // The return value is computed before scope is destroyed, so leave runs after the real entry
    // point has finished. The other wrappers depend on the same order.
    return arming.load(core, descriptor);
}
int32_t ArmedUnload(void* unused, CallResult* result) {
    const ArmedScope scope("Unload");
    return arming.unload(unused, result);
}
int32_t ArmedOpen(void* unused, CallResult* result) {
    const ArmedScope scope("Open");
    return arming.open(unused, result);
}
int32_t ArmedClose(void* unused, CallResult* result) {
    const ArmedScope scope("Close");
    return arming.close(unused, result);
}
int32_t ArmedRead(LogRequest* request, CallResult* result) {
    const ArmedScope scope("Read");
    return arming.read(request, result);
}
int32_t ArmedWrite(LogRequest* request, CallResult* result) {
    const ArmedScope scope("Write");
    return arming.write(request, result);
}
int32_t ArmedControl(ControlRequest* request, CallResult* result) {
    const ArmedScope scope("IOCTL");
    return arming.ioctl(request, result);
}

// Saves the real entry points, then puts the wrappers in their place. Call it once per plug-in: a
// second call would save the wrappers themselves, and each would then call itself without end.
void Arm(host::PluginLibrary& plugin) {
    arming.load = plugin.load;
    arming.unload = plugin.unload;
    arming.open = plugin.open;
    arming.close = plugin.close;
    arming.read = plugin.read;
    arming.write = plugin.write;
    arming.ioctl = plugin.ioctl;
    plugin.load = &ArmedLoad;
    plugin.unload = &ArmedUnload;
    plugin.open = &ArmedOpen;
    plugin.close = &ArmedClose;
    plugin.read = &ArmedRead;
    plugin.write = &ArmedWrite;
    plugin.ioctl = &ArmedControl;
}

// Appends and flushes line by line, so that a crash keeps what came before.
class JournalWriter {
  public:
    // The "e" in the mode is glibc's close-on-exec flag. A failed open leaves file_ null, so
    // callers must test ok() before Call or Mark.
    explicit JournalWriter(const std::string& path) : file_(std::fopen(path.c_str(), "we")) {}
    ~JournalWriter() {
        if (file_ != nullptr) std::fclose(file_);
    }
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    bool ok() const { return file_ != nullptr; }

    // Writes 14 fields, "call" being field 0 and line field 13. ReadJournal picks them by
    // position, so both must change together. Neither extra nor line may hold a tab or newline.
    void Call(const char* entry, int32_t returned, const CallResult& result, int64_t clock,
              const std::string& extra = "", const std::string& line = "") {
        std::fprintf(file_, "call\t%d\t%s\t%d\t%d\t%d\t%d\t%u\t%lld\t%ld\t%ld\t%s\t%s\t%s\n",
                     arming.lastCall, entry, returned, result.statusA, result.statusB,
                     result.statusC, result.count, static_cast<long long>(clock), BytesOn(1),
                     BytesOn(2), SettingsState().c_str(), extra.c_str(), line.c_str());
        std::fflush(file_);
    }
    // Stores the index the next armed call will get: after call 11 it writes 12. For "cleared"
    // this becomes Journal::clearedBefore.
    void Mark(const char* what) {
        std::fprintf(file_, "%s\t%d\n", what, arming.lastCall + 1);
        std::fflush(file_);
    }

  private:
    static long BytesOn(int fd) {
        struct stat info;
        // Works as a byte count because Spawn points descriptors 1 and 2 at regular files. Text
        // still held in a stdio buffer is not included.
        return fstat(fd, &info) == 0 ? static_cast<long>(info.st_size) : -1;
    }

    static std::string SettingsState() {
        // The relative path depends on RunSession having changed into the work directory.
        std::ifstream in("logpi.xml", std::ios::binary);
        if (!in) return "missing";
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string text = bytes.str();
        if (text == kSettingsBefore) return "before";
        if (text == kSettingsLoaded) return "loaded";
        if (text == kSettingsChanged) return "changed";
        return "other:" + std::to_string(text.size());
    }

    FILE* file_;
};

// Knows two days only, which is enough while the session's clock stays within a day of kMidnight
// on either side.
std::string DayFileOf(int64_t now) { return now < kMidnight ? "20240105.txt" : "20240106.txt"; }

std::string MessageLine(int64_t now, const std::string& text) {
    // Seconds since midnight UTC, matching the child's TZ. At kMidnight - 15 this is 86385, giving
    // "TM=23:59:45"; at kMidnight + 5 it is 5, giving "TM=00:00:05".
    const int64_t second = now % 86400;
    char line[128];
    std::snprintf(line, sizeof line, "TM=%02d:%02d:%02d;LV=50;PI=30000;TX=%s",
                  static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                  static_cast<int>(second % 60), text.c_str());
    return line;
}

// Planted between Open and the first Write: day files a retention pass
// removes, and the morning of the next day. False without a log directory.
bool PlantDayFiles(const std::string& work) {
    for (const char* name : kStaleDayFiles) {
        // A failure here is not reported; the result of this function rests on the morning file
        // alone.
        std::ofstream(work + "/logs/" + name) << "TM=10:00:00;LV=50;PI=1;TX=old\n";
    }
    std::ofstream morning(work + "/logs/" + kMorningDayFileName);
    morning << MorningDayFile();
    return static_cast<bool>(morning);
}

}  // namespace

std::string MorningDayFile() {
    std::string text;
    // A line is 84 bytes with its newline, so the loop stops after 834 lines at 70056 bytes, the
    // last one stamped 08:13:53. The times rise steadily, as in a real day file.
    for (int i = 0; text.size() <= 70000; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "TM=08:%02d:%02d;LV=50;PI=30000;TX=morning %04d %s\n",
                      i / 60 % 60, i % 60, i, "of a day file written before the session");
        text += line;
    }
    return text;
}

// Lines of an unknown kind or with too few fields are skipped, and a missing file yields an empty
// Journal with clearedBefore still -1.
Journal ReadJournal(const std::string& path) {
    Journal journal;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::vector<std::string> fields;
        std::istringstream split(text);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // getline yields no field after a final tab. An Open line ends in two tabs for its empty
        // extra and line, so without this it would come out one field short.
        if (!text.empty() && text.back() == '\t') fields.emplace_back();
        if (fields.size() == 2 && fields[0] == "cleared") {
            journal.clearedBefore = std::atoi(fields[1].c_str());
        } else if (fields.size() == 2 && fields[0] == "planted") {
            journal.planted = true;
        } else if (fields.size() == 2 && fields[0] == "finished") {
            journal.finished = true;
        } else if (fields.size() >= 12 && fields[0] == "call") {
            JournalCall call;
            call.index = std::atoi(fields[1].c_str());
            call.entry = fields[2];
            call.returned = std::atoi(fields[3].c_str());
            call.statusA = std::atoi(fields[4].c_str());
            call.statusB = std::atoi(fields[5].c_str());
            call.statusC = std::atoi(fields[6].c_str());
            call.count = static_cast<uint32_t>(std::strtoul(fields[7].c_str(), nullptr, 10));
            call.clock = std::atoll(fields[8].c_str());
            call.outputBytes = std::atol(fields[9].c_str());
            call.errorBytes = std::atol(fields[10].c_str());
            call.settings = fields[11];
            // The meaning of extra depends on the entry: descriptor status for Load, "open" or
            // "closed" for Read, day file name for Write.
            const std::string extra = fields.size() > 12 ? fields[12] : "";
            if (call.entry == "Load") call.descriptorStatus = std::atoi(extra.c_str());
            if (call.entry == "Read") call.closed = extra == "closed";
            if (call.entry == "Write") {
                call.dayFile = extra;
                call.line = fields.size() > 13 ? fields[13] : "";
            }
            journal.calls.push_back(call);
        }
    }
    return journal;
}

int RunSession(const RunPaths& paths, const std::string& pluginPath) {
    arming.enter = Control<LogpiFaultEnterFunction>(LOGPI_FAULT_ENTER);
    arming.leave = Control<LogpiFaultLeaveFunction>(LOGPI_FAULT_LEAVE);
    arming.clear = Control<LogpiFaultClearFunction>(LOGPI_FAULT_CLEAR);
    arming.setClock = Control<LogpiFaultSetClockFunction>(LOGPI_FAULT_SET_CLOCK);
    arming.writeCounts = Control<LogpiFaultWriteCountsFunction>(LOGPI_FAULT_WRITE_COUNTS);
    // After chdir, relative paths resolve against the work directory, including those of the
    // journal and the plug-in. Exit status 3 means the session never began.
    if (!arming.Found() || chdir(paths.work.c_str()) != 0) return 3;
    JournalWriter journal(paths.journal);
    std::string error;
    std::unique_ptr<host::PluginLibrary> plugin = host::PluginLibrary::Open(pluginPath, &error);
    if (!journal.ok() || plugin == nullptr) return 3;
    // Must come before the core is built, so that the core meets the wrappers whether it copies
    // the pointers or keeps the reference.
    Arm(*plugin);
    host::ReferenceCore core(*plugin);

    int64_t now = 0;
    // Sets the preload's clock and now together, so the time in the journal is the time set for
    // the call that follows.
    const auto at = [&](int64_t seconds) {
        now = kMidnight + seconds;
        arming.setClock(now);
    };
    at(-25);
    const int32_t loaded = core.Load();
    // Load fills a descriptor instead of a CallResult, so the result fields are written from an
    // empty one and the descriptor's status travels in extra.
    journal.Call("Load", loaded, CallResult{}, now, std::to_string(core.descriptor().status));
    at(-20);
    int32_t opened = core.Open();
    journal.Call("Open", opened, core.lastResult(), now);
    if (PlantDayFiles(paths.work)) journal.Mark("planted");

    int number = 0;
    // number rises even when a write fails, so texts stay unique and a lost message can be told
    // from a repeated one.
    const auto write = [&](int64_t seconds) {
        at(seconds);
        const std::string text = "message " + std::to_string(number++);
        const int32_t status = core.WriteText(kSender, text);
        journal.Call("Write", status, core.lastResult(), now, DayFileOf(now),
                     MessageLine(now, text));
    };
    // Three messages fall before midnight, 23:59:45 to 23:59:55, and three after it, 00:00:05 to
    // 00:00:15.
    for (int64_t seconds : {-15, -10, -5, 5, 10, 15}) write(seconds);

    at(18);
    int32_t status =
        core.Control("<Tuka Delta=\"1\"><Logs ID=\"524288\" MaximumLogAge=\"30\"/></Tuka>");
    journal.Call("IOCTL", status, core.lastResult(), now);
    at(20);
    status =
        core.Control("<Tuka><Modules><Module Name=\"Sensors\" ID=\"196608\"/></Modules></Tuka>");
    journal.Call("IOCTL", status, core.lastResult(), now);

    at(25);
    // Without this, back() below could find a document left from an earlier call and report the
    // read as closed.
    core.ClearMessages();
    status = core.Read(kSender,
                       "<Tuka Type=\"0\" Start=\"1704412800\" End=\"1704585599\">"
                       "<Logs ID=\"524288\" Level=\"0\"/></Tuka>");
    const bool closed =
        !core.messages().empty() &&
        core.messages().back().text ==
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><Tuka><Logs "
            "ID=\"524288\"></Logs></Tuka>";
    journal.Call("Read", status, core.lastResult(), now, closed ? "closed" : "open");

    // The fault is over; a core whose Open failed opens again.
    arming.clear();
    // Has to stand between clear and the next armed call, since it records lastCall + 1.
    journal.Mark("cleared");
    if (opened != LOGPI_OK) {
        // 28 lies between the Read at 25 and the Write at 30, so the extra Open keeps clock values
        // distinct. It also moves the index of later calls up by one.
        at(28);
        opened = core.Open();
        journal.Call("Open", opened, core.lastResult(), now);
    }
    write(30);

    at(35);
    status = core.Close();
    journal.Call("Close", status, core.lastResult(), now);
    at(40);
    status = core.Unload();
    journal.Call("Unload", status, core.lastResult(), now);
    // Comes after Unload so that the counts take in the whole session.
    arming.writeCounts();
    journal.Mark("finished");
    return 0;
}

int RunLoadOnly(const std::string& directory, const std::string& pluginPath) {
    std::string error;
    std::unique_ptr<host::PluginLibrary> plugin = host::PluginLibrary::Open(pluginPath, &error);
    if (plugin == nullptr || chdir(directory.c_str()) != 0) return 3;
    // Declared after plugin and so destroyed before it, while the library is still held.
    host::ReferenceCore core(*plugin);
    // The result is ignored here; LoadedForm judges the outcome by the text left in logpi.xml.
    core.Load();
    core.Unload();
    return 0;
}

}  // namespace logpi::fault_sweep
