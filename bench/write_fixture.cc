/*
 * Prepares a plug-in, or just its line writer, in a fresh workspace so that the benchmarks can
 * time single writes. WriteFixture lays out settings and old day files first, then loads and opens
 * the plug-in, and finally makes trial writes to prove that lines are stored and no day file
 * vanishes. LineFixture puts the plug-in's line writer beside a spdlog logger producing the same
 * line. Both leave a text in `problem_` when preparation fails, which callers must check before
 * measuring.
 */
#include "bench/write_fixture.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <sys/stat.h>

#include <fstream>

#include "base/env.h"
#include "logging/log_line.h"
#include "plugin/plugin_state.h"

namespace logpi::bench {
namespace {

constexpr uint32_t kSender = 0x30000;
constexpr int32_t kLevel = 50;
constexpr char kText[] = "Pump 3 pressure 4.2 bar, valve B open, flow 12.5 l/min";
constexpr char kXml[] =
    "<Tuka><log_msg level=\"50\">Pump 3 pressure 4.2 bar, valve B open, flow "
    "12.5 l/min</log_msg></Tuka>";
// The line for the same sender, level and text, with the sender in hexadecimal. The clock is fixed
// because the floor needs only a line of the right length.
constexpr char kFloorLine[] =
    "TM=12:00:00;LV=50;PI=30000;TX=Pump 3 pressure 4.2 bar, valve B open, flow 12.5 l/min\n";
constexpr int kDefaultMaximumLogAge = 90;

long long FileSize(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

std::string LastLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last;
}

}  // namespace

// The order matters: kManyFilesSetup and kOneFileSetup pick entries 1 and 3 by index. An age of 0
// without the last flag means that no settings file is written.
const std::vector<WriteSetup>& WriteSetups() {
    static const std::vector<WriteSetup> setups = {
        {"90 day files, default settings", 90, 0, false},
        {"1,000 day files, MaximumLogAge 1100, default floor", 1000, 1100, false},
        {"91 day files, MaximumLogAge 20000, MinimumFreeBytes 0", 91, 20000, true},
        {"1 day file (today's), MaximumLogAge 1100, default floor", 1, 1100, false},
    };
    return setups;
}

WriteFixture::WriteFixture(const std::string& workDirectory, const std::string& pluginPath,
                           const WriteSetup& setup)
    : workspace_(workDirectory, "write") {
    if (setup.noFreeSpaceFloor) {
        workspace_.WriteKeepEverythingSettings();
    } else if (setup.maximumLogAge > 0) {
        workspace_.WriteMaximumAgeSettings(setup.maximumLogAge);
    }
    // With no settings file the default of 90 days applies. The first setup's files are then 0 to
    // 89 days old and the cutoff lies at 90, so none is due for removal.
    const int maximumAge = setup.maximumLogAge > 0 ? setup.maximumLogAge : kDefaultMaximumLogAge;
    const std::string logs = workspace_.logDirectory();
    // Today's file comes from the first Write.
    for (int day = 1; day < setup.dayFiles; ++day) {
        // Starting at 1 leaves room for today's file: 89 files written here plus that one make the
        // 90 that the check below expects.
        WriteFile(logs + "/" + LocalDayFileName(day),
                  "TM=08:00:00;LV=50;PI=80000;TX=Starting Log Manager 8.2.2.108683.\n");
    }
    // The cutoff the age pass compares with: every file is younger.
    floor_ = std::make_unique<SyscallFloor>(logs, LocalDayFileName(maximumAge),
                                            workspace_.path() + "/floor.txt", kFloorLine);
    library_ = host::PluginLibrary::Open(pluginPath, &problem_);
    // `problem_` already holds the reason, and `core_` stays empty, which the destructor allows
    // for.
    if (!library_) return;
    core_ = std::make_unique<host::ReferenceCore>(*library_);
    core_->keepMessages = false;
    core_->Load();
    if (core_->Open() != 0) {
        problem_ = "Open failed";
        return;
    }
    // Close is called only after a successful Open, whereas Unload follows each Load.
    opened_ = true;
    const std::string dayFile = logs + "/" + LocalDayFileName(0);
    const long long before = FileSize(dayFile);
    // These calls warm up all three paths before timing starts and give the checks below something
    // to look at.
    for (int i = 0; i < 20; ++i) {
        WriteXml();
        WriteText();
        floor_->Call();
    }
    // A missing file has size -1, so creating today's file counts as growth too.
    if (FileSize(dayFile) <= before) {
        problem_ = "Write stores nothing";
    } else if (ListFiles(logs).size() != static_cast<size_t>(setup.dayFiles)) {
        problem_ = "retention removed day files";
    } else if (!floor_->ok()) {
        problem_ = "floor file not open";
    }
}

WriteFixture::~WriteFixture() {
    // This runs before the members are destroyed, so the plug-in shuts down while its library and
    // workspace still exist.
    if (core_) {
        if (opened_) core_->Close();
        core_->Unload();
    }
}

void WriteFixture::WriteXml() { core_->WriteXml(kSender, kXml); }
void WriteFixture::WriteText() { core_->WriteText(kSender, kText); }

struct LineFixture::Parts {
    explicit Parts(Env& env) : state(env) {}
    // The line writer alone: a day log with its file open, outside any log directory.
    PluginState state;
    std::string ours, theirs;
    std::unique_ptr<spdlog::logger> logger;
};

LineFixture::LineFixture(const std::string& workDirectory)
    : workspace_(workDirectory, "line"), parts_(std::make_unique<Parts>(Env::Default())) {
    parts_->ours = workspace_.path() + "/logpi-line.txt";
    parts_->theirs = workspace_.path() + "/spdlog-line.txt";
    if (!parts_->state.log.OpenDayFile(parts_->ours)) problem_ = "cannot open " + parts_->ours;
    // The single-threaded sink takes no lock, and `true` empties the file first.
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(parts_->theirs, true);
    parts_->logger = std::make_unique<spdlog::logger>("bench", sink);
    // The same line: the clock by the pattern, the rest by the message.
    parts_->logger->set_pattern("TM=%H:%M:%S;%v", spdlog::pattern_time_type::local);
    parts_->logger->set_level(spdlog::level::trace);
    // Flushing from the lowest level up makes each line reach the file at once instead of waiting
    // in a buffer.
    parts_->logger->flush_on(spdlog::level::trace);
    for (int i = 0; i < 50; ++i) {
        WriteOurs();
        WriteTheirs();
    }
}

LineFixture::~LineFixture() { parts_->state.log.CloseDayFile(); }

void LineFixture::WriteOurs() { parts_->state.log.WriteLogLine(kSender, kLevel, 0, kText); }

void LineFixture::WriteTheirs() {
    // {:x} prints 0x30000 as 30000, without a prefix.
    parts_->logger->info("LV={};PI={:x};TX={}", kLevel, kSender, kText);
}

std::string LineFixture::CompareLastLines() const {
    // "TM=12:00:00" is 11 bytes long, so the comparison starts at the semicolon behind it. Two
    // empty or unreadable files fail the length test and are reported as different; an empty
    // result means the lines agree.
    const std::string a = LastLine(parts_->ours), b = LastLine(parts_->theirs);
    // The clocks may differ by a second; the rest must be alike byte for byte.
    if (a.size() == b.size() && a.size() > 11 && a.compare(11, std::string::npos, b, 11) == 0) {
        return std::string();
    }
    return "'" + a + "' / '" + b + "'";
}

}  // namespace logpi::bench
