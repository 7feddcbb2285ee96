// Reads log folders without changing them: the plug-in's own walk, line
// parser, local-time conversion and result documents, run in this process over
// an environment that refuses every write, one local date at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/core_recorder.h"
#include "host/logcore/documents.h"
#include "host/reader/read_only_env.h"
#include "modules/module_directory.h"
#include "search/day_file_walk.h"

namespace logpi::logcore {

struct FolderSpec {
    std::string label;         // how entries name it
    std::string logDirectory;  // ending in "/"
};

// How entries name each folder.
std::vector<std::string> LabelsOf(const std::vector<FolderSpec>& folders);

// Named on standard error as they happen; the command fails at its end.
class Problems {
  public:
    void Report(const std::string& message);
    bool any() const { return count_ > 0; }

  private:
    size_t count_ = 0;
};

class LogReader {
  public:
    // `modules` are named as logcore names them to the plug-in in a session;
    // `keepLines` keeps each entry's day-file line.
    LogReader(std::vector<FolderSpec> folders, const std::vector<ModuleName>& modules,
              const SearchFilter& filter, bool keepLines, Problems& problems);
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    const std::vector<FolderSpec>& folders() const { return folders_; }
    // Paths of the day files read so far; Entry::dayFile indexes it.
    const std::vector<std::string>& dayFiles() const { return dayFiles_; }

    // The local dates ("YYYYMMDD") that any folder has day files of in the
    // range, ascending; a folder that cannot be listed is reported.
    std::vector<std::string> Dates();
    // Appends the entries of `date` from every folder, in file order. With
    // `keepForFollowing`, the files of a folder's newest date stay open.
    void ReadDate(const std::string& date, EntryList* out, bool keepForFollowing);

    // What changes when a file of `date` changes: each file's size, time
    // of change and inode, in every folder (after Dates).
    std::string DateSignature(const std::string& date) const;

    // For following: the files of each folder's newest date open and read to
    // their end, without handing out what they hold now; `consumed`, when
    // given, sees those entries a result document at a time.
    void PrepareFollowing(const std::function<void(EntryList&)>& consumed = {});
    // The log directories to watch.
    std::vector<std::string> WatchedDirectories() const;
    // Appends what reached folder `folder` since the last call; `relist`
    // looks for a day file of a later date, which takes over once the files
    // before it are read to their end.
    void ReadAppended(size_t folder, bool relist, EntryList* out);

    // Opens no day file whose links lead out of its folder.
    void ConfineToFolders() { env_.Confine(true); }

    // Ends the current scan at its next document: the output is gone.
    void Stop() { stopped_ = true; }

  private:
    struct Folder;
    struct OpenFile;
    class LineCollector;

    void Scan(Folder& folder, OpenFile& file, EntryList* out,
              const std::function<void(EntryList&)>* drain = nullptr);
    // The files of `date` in the folder's listing, but those named in `skip`.
    std::vector<OpenFile> OpenDate(Folder& folder, const std::string& date,
                                   const std::vector<OpenFile>& skip = {});
    bool List(Folder& folder);

    ReadOnlyEnv env_;
    ModuleDirectory modules_;
    std::vector<FolderSpec> folders_;
    std::vector<std::unique_ptr<Folder>> state_;
    SearchFilter filter_;
    Problems& problems_;
    std::vector<std::string> dayFiles_;
    host::CoreRecorder core_;
    std::unique_ptr<LineCollector> collector_;
    bool stopped_ = false;
};

// "YYYYMMDD" of a day-file name.
std::string DateOfDayFile(const std::string& name);

}  // namespace logpi::logcore
