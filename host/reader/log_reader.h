// Reads log folders without changing them: the plug-in's own walk, line
// parser and local-time conversion, run in this process over an environment
// that refuses every write, one local date at a time. Each line the walk
// answers becomes an entry where it is read, without a result document.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/reader/entry.h"
#include "host/reader/entry_filter.h"
#include "host/reader/folder_tail.h"
#include "host/reader/module_name.h"
#include "host/reader/output_text.h"
#include "host/reader/problems.h"
#include "host/reader/read_only_env.h"
#include "host/reader/zone_clock.h"
#include "modules/module_directory.h"
#include "search/day_file_walk.h"

namespace logpi::reader {

struct FolderSpec {
    std::string label;         // how entries name it
    std::string logDirectory;  // ending in "/"
    // The names its own names file gives: for its entries only, over those
    // the reader is given for every folder.
    std::vector<ModuleName> modules = {};
    // The zone its clock times are local to; null: the process's own.
    std::shared_ptr<const ZoneClock> zone = nullptr;
};

// How entries name each folder.
std::vector<std::string> LabelsOf(const std::vector<FolderSpec>& folders);

// The bytes of copied lines that a reading holds at once, shared by its
// threads: copies are taken while they fit, and their room given back when
// they go.
class CopyRoom {
  public:
    explicit CopyRoom(size_t bytes) : left_(bytes) {}
    // False, and nothing taken, when less than `bytes` is left.
    bool Take(size_t bytes);
    void Give(size_t bytes) { left_.fetch_add(bytes); }

    // Buffers of copies that went, kept for those to come: a buffer made
    // anew is faulted in page by page, and its unmapping stops every thread.
    OutputText TakeText();
    void GiveText(OutputText&& text);

  private:
    std::atomic<size_t> left_;
    std::mutex guard_;
    std::vector<OutputText> spare_;
};

// Lines as stored, each with its line feed, copied from the read that noted
// them; the room they take is given back when they go.
struct CopiedLines {
    // `given up` is shared by the parts of a date: one part out of room is
    // the whole date read again, and the others stop copying.
    CopiedLines(CopyRoom& from, std::shared_ptr<std::atomic<bool>> givenUp)
        : room(from), dateGivenUp(std::move(givenUp)) {
        pieces.push_back(room.TakeText());
    }
    ~CopiedLines() {
        for (OutputText& piece : pieces) room.GiveText(std::move(piece));
        room.Give(taken);
    }
    CopiedLines(const CopiedLines&) = delete;
    CopiedLines& operator=(const CopiedLines&) = delete;

    // One piece a part of a day file, in the order of the parts.
    std::vector<OutputText> pieces;
    CopyRoom& room;
    std::shared_ptr<std::atomic<bool>> dateGivenUp;
    size_t taken = 0;  // of `room`, at least the size of the pieces
    size_t used = 0;   // of `taken`
};

// Where the matching lines of one date lie, in far less room than their
// entries: what a reader sorts, to make the entries one at a time after.
struct DateIndex {
    struct File {
        int dayFile;
        int folder;
        uint64_t inode;
    };
    // 16 bytes: a day of a million lines is noted in 16 MB.
    static constexpr uint64_t kMostOffset = (uint64_t{1} << 40) - 1;
    static constexpr size_t kMostFiles = size_t{1} << 24;
    struct Line {
        int32_t time;          // as the walk gives it
        uint32_t length;       // without the line feed
        uint64_t offset : 40;  // a day file may reach a terabyte
        uint64_t file : 24;    // into `files`
    };
    std::vector<File> files;
    std::vector<Line> lines;
    // When noted with a room for copies (ReadLimits::copies): the bytes of
    // every line of `lines`, in their order; null when the room ran out, or
    // the lines were put in another order than they were read in.
    std::unique_ptr<CopiedLines> copied;
};

// Puts the lines in the order entries are shown: by time, then by day file,
// then by place in it. False when they were not in that order already.
bool SortInTimeOrder(DateIndex& index);

// How much of what a date holds a read keeps.
struct ReadLimits {
    // Applied to each line before it becomes an entry; null lets all through.
    const EntryFilter* filter = nullptr;
    // When given, the lines are noted here and no entry is made.
    DateIndex* index = nullptr;
    // With an index, when not 0: only the notes of this many of the newest
    // lines (by time, then by place in the files) are kept, as a heap.
    size_t newest = 0;
    // Only the lines of times in [earliest, latest] are kept: one window of
    // a date read a window at a time.
    int32_t earliest = INT32_MIN;
    int32_t latest = INT32_MAX;
    // With an index and no `newest`: each noted line is also copied into the
    // index (DateIndex::copied) from the read that found it, while this room
    // lasts, so that lines in the order read need not be read again.
    CopyRoom* copies = nullptr;
};

class LogReader {
  public:
    // `modules` are named as logcore names them to the plug-in in a session,
    // for every folder, each folder's own over them; `keepLines` keeps each
    // entry's day-file line.
    LogReader(std::vector<FolderSpec> folders, const std::vector<ModuleName>& modules,
              const SearchFilter& filter, bool keepLines, Problems& problems);
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    const std::vector<FolderSpec>& folders() const { return folders_; }
    // Paths of the day files listed or read so far; Entry::dayFile indexes
    // it. Reading dates does not change it, so it may be read meanwhile.
    const std::vector<std::string>& dayFiles() const { return dayFiles_; }

    // The local dates ("YYYYMMDD") that any folder has day files of in the
    // range, ascending; a folder that cannot be listed is reported.
    std::vector<std::string> Dates();
    // Appends the entries of `date` from every folder, in file order (or
    // notes them, see ReadLimits). With `keepForFollowing`, the files of a
    // folder's newest date stay open. Several threads may read different
    // dates at once, after Dates and before following.
    void ReadDate(const std::string& date, EntryList* out, bool keepForFollowing,
                  const ReadLimits& limits = {});

    // A piece of one day file of a date: the lines that start in [begin, end).
    struct FilePart {
        size_t folder;
        size_t name;  // in the folder's listing
        uint64_t begin;
        uint64_t end;
    };
    // The files of `date` in the order ReadDate reads them, each cut into
    // parts of about `bytes` (after Dates). The last part of a file reaches
    // to its end as it is when read.
    std::vector<FilePart> PartsOf(const std::string& date, uint64_t bytes) const;
    // Notes the lines of one part into `limits.index`, as ReadDate notes a
    // file's: the index gets the part's file, then its lines. Several
    // threads may note parts at once.
    void NotePart(const FilePart& part, const ReadLimits& limits);

    // Hands `each` the entries of the lines of `index` in the order of its
    // `lines`, made one at a time in `scratch`. A line that is no longer
    // what was noted (its file was replaced meanwhile) is left out.
    void ReadIndexed(const DateIndex& index, Entry& scratch,
                     const std::function<void(const Entry&)>& each);
    // The same for the lines [first, last) of the index; several threads may
    // read one index at once.
    void ReadIndexed(const DateIndex& index, size_t first, size_t last, Entry& scratch,
                     const std::function<void(const Entry&)>& each);
    // Appends the lines [first, last) of `index` to `text` as stored, each
    // with its line feed, without entries, and after prefixes[F] for a line
    // of folder F when `prefixes` is not empty (it then has one a folder);
    // returns how many. A line that no longer ends where it was noted to is
    // left out.
    size_t CopyIndexed(const DateIndex& index, size_t first, size_t last, OutputText& text,
                       const std::vector<std::string>& prefixes = {});

    // What changes when a file of `date` changes: each file's size, time
    // of change and inode, in every folder (after Dates).
    std::string DateSignature(const std::string& date) const;

    // For following: the files of each folder's newest date open and read to
    // their end, without handing out what they hold now; `consumed`, when
    // given, sees those entries some at a time.
    void PrepareFollowing(const std::function<void(EntryList&)>& consumed = {});

    // For a tail of each folder (FolderTail), after PrepareFollowing: where
    // following folder `folder` starts, at the end of what was read of its
    // newest day file (its start when that could not be read); nothing when
    // it has no day file.
    std::optional<Cursor> FollowedPosition(size_t folder) const;
    // What such a tail reads with: this reader's environment, module names,
    // search and whether lines are kept.
    Env& env() { return env_; }
    const ModuleDirectory& modules(size_t folder) const;
    const SearchFilter& filter() const { return filter_; }
    bool keepsLines() const { return keepLines_; }
    // Numbers a day file that such a tail reads (a file that takes another's
    // name is numbered anew) for Entry::dayFile. Only while following, from
    // the thread that follows.
    int AddDayFile(size_t folder, const std::string& name);
    // Reports what the tail of `folder` could not read, once.
    void ReportFollowing(size_t folder, const std::string& message);
    // Named once under `what`, as a note the command does not fail for.
    void NoteFollowing(size_t folder, const std::string& what, const std::string& message);

    // Opens no day file whose links lead out of its folder.
    void ConfineToFolders() { env_.Confine(true); }

    // Ends the current scan at its next line: the output is gone.
    void Stop() { stopped_ = true; }

  private:
    struct Folder;
    struct OpenFile;
    class EntryCollector;
    class LineWindows;
    class KeptFiles;
    class SpareWindows;

    void Scan(Folder& folder, OpenFile& file, EntryList* out, const ReadLimits& limits,
              const std::function<void(EntryList&)>* drain = nullptr);
    // The files of `date` in the folder's listing, but those named in `skip`.
    std::vector<OpenFile> OpenDate(Folder& folder, const std::string& date,
                                   const std::vector<OpenFile>& skip = {});
    // Opens `name` of the folder; false, reported, when it cannot be read.
    // `again`: a new version of a file opened before, numbered anew.
    bool Open(Folder& folder, const std::string& name, OpenFile* file, bool again = false);
    // Reopens a followed file that is no longer the one read so far.
    bool List(Folder& folder);
    // Adds the file to the index, false (reported) when it holds no more.
    bool NoteFile(const OpenFile& file, int folder, DateIndex& index);
    // CopyIndexed of the lines of several files, or after prefixes, that take turns.
    size_t CopyTakingTurns(const DateIndex& index, size_t first, size_t last, OutputText& text,
                           const std::vector<std::string>& prefixes);

    ReadOnlyEnv env_;
    std::vector<FolderSpec> folders_;
    std::vector<std::unique_ptr<Folder>> state_;
    SearchFilter filter_;
    bool keepLines_;
    Problems& problems_;
    std::vector<std::string> dayFiles_;
    std::atomic<bool> stopped_{false};
    // The files the copies of the notes read from, and the buffers they read into.
    std::unique_ptr<KeptFiles> kept_;
    std::unique_ptr<SpareWindows> spareWindows_;
};

// "YYYYMMDD" of a day-file name.
std::string DateOfDayFile(const std::string& name);

}  // namespace logpi::reader
