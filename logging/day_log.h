// The log directory and the file of the current local day, from the open of a
// day's file to its close: the one writer of log lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/cached_local_day.h"
#include "base/env.h"
#include "logging/day_file_index.h"
#include "logging/message_format.h"

namespace logpi {

struct Settings;

class DayLog {
  public:
    // Reads LogSubdirectory and LogThreshhold from `settings` when it needs them.
    DayLog(Env& env, const Settings& settings);
    DayLog(const DayLog&) = delete;
    DayLog& operator=(const DayLog&) = delete;

    Env& env() const { return env_; }
    bool IsOpen() const { return stream_ != nullptr; }
    // From the open of a day file until CloseDayFile: while logging, a day
    // change that cannot open the new day's file is tried again.
    bool IsLogging() const { return logging_; }
    // Absolute, ending in "/"; empty until PrepareDirectory succeeds.
    const std::string& directory() const { return directory_; }
    // The day-file name of the open file; empty while none is open.
    const std::string& fileName() const { return fileName_; }
    // The day files of the directory, for retention.
    DayFileIndex& dayFiles() { return dayFiles_; }

    // Builds the directory from the working directory and LogSubdirectory
    // (LogDirectoryPath) and creates it, one level.
    bool PrepareDirectory();
    // Today's day-file name, or that of `daysBack` days of 86400 s before;
    // valid until the next call.
    const std::string& DayFileName(int64_t daysBack = 0);
    // Closes the open file, opens `name` in the directory for appending and
    // writes the "Opened log file" line into it; true when it is open.
    bool OpenDayFile(const std::string& name);
    // Closes the open file and stops logging.
    void CloseDayFile();
    // While logging: moves to today's file when the local date has changed,
    // or opens it when an earlier change could not; true while a file is open.
    bool ApplyDayChange();

    // Stamps (0 = now), filters by LogThreshhold, appends to the open file and
    // flushes. False when the line was to be written and is not in the file;
    // a line below the threshold or an empty text is no failure.
    bool WriteLogLine(uint32_t moduleId, int32_t level, int32_t timestamp, std::string_view text);

  private:
    // Closes the open file; logging goes on, as at a change of day.
    void ReleaseStream();

    Env& env_;
    const Settings& settings_;
    std::string directory_;
    std::string fileName_;
    std::unique_ptr<WritableFile> stream_;
    bool logging_ = false;
    // The file does not end in a line feed: a write left part of a line.
    bool lineCut_ = false;
    TranslatedFormat lineFormat_;
    // Today, for the names and the lines' clock; the other day is the age cutoff's.
    CachedLocalDay today_;
    CachedLocalDay pastDay_;
    DayFileIndex dayFiles_;
    // One buffer serves every line.
    std::string line_;
};

}  // namespace logpi
