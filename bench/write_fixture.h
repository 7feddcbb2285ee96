// The set-up of the Write measurements: a working directory with 90 day
// files, the real plug-in loaded and opened through the reference core, and
// the syscall floor over the same directory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bench/syscall_floor.h"
#include "bench/workspace.h"
#include "host/core/reference_core.h"

namespace logpi::bench {

// How the log directory and the settings look to one set of Write rows.
struct WriteSetup {
    const char* label;
    // Day files in the log directory, today's included.
    int dayFiles;
    // 0: no logpi.xml, so every setting keeps its default (an age of 90 days).
    int maximumLogAge;
    // Also sets MinimumFreeBytes 0 (only with a maximumLogAge).
    bool noFreeSpaceFloor;
};

// The rows of the Write comparisons; the first is how a device runs.
const std::vector<WriteSetup>& WriteSetups();

class WriteFixture {
  public:
    WriteFixture(const std::string& workDirectory, const std::string& pluginPath,
                 const WriteSetup& setup);
    ~WriteFixture();

    // Empty when Write works and keeps all files; otherwise why not.
    const std::string& problem() const { return problem_; }

    void WriteXml();
    void WriteText();
    SyscallFloor& floor() { return *floor_; }

  private:
    Workspace workspace_;
    std::unique_ptr<host::PluginLibrary> library_;
    std::unique_ptr<host::ReferenceCore> core_;
    std::unique_ptr<SyscallFloor> floor_;
    std::string problem_;
    bool opened_ = false;
};

// WriteLogLine on the real Env beside spdlog's flushed file sink, both
// writing the same line.
class LineFixture {
  public:
    explicit LineFixture(const std::string& workDirectory);
    ~LineFixture();
    const std::string& problem() const { return problem_; }
    void WriteOurs();
    void WriteTheirs();
    // Empty when the two files end with the same line, else both lines.
    std::string CompareLastLines() const;

  private:
    struct Parts;
    Workspace workspace_;
    std::unique_ptr<Parts> parts_;
    std::string problem_;
};

}  // namespace logpi::bench
