#include "host/reader/log_reader.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "base/core_channel.h"
#include "search/log_line_parser.h"
#include "search/search_reply.h"

namespace logpi::logcore {

void Problems::Report(const std::string& message) {
    ++count_;
    std::fflush(stdout);
    std::fprintf(stderr, "logcore: %s\n", message.c_str());
}

std::string DateOfDayFile(const std::string& name) { return name.substr(0, 8); }

std::vector<std::string> LabelsOf(const std::vector<FolderSpec>& folders) {
    std::vector<std::string> labels;
    for (const FolderSpec& folder : folders) labels.push_back(folder.label);
    return labels;
}

struct LogReader::OpenFile {
    std::string name;
    int dayFile;  // index into dayFiles_
    std::unique_ptr<DayFileScan> scan;
    bool failureReported = false;
};

struct LogReader::Folder {
    Folder(Env& env, int position, std::string path, const ModuleDirectory& modules)
        : index(position), directory(std::move(path)), source{env, directory, modules} {}

    int index;
    std::string directory;
    SearchSource source;
    std::vector<std::string> names;  // in date order
    bool listed = false;
    bool unlistableReported = false;
    // Following: the files of the newest date, open where the last read ended.
    std::string tailDate;
    std::vector<OpenFile> tail;
};

// Pairs each entry of a result document with the lines the walk answered for
// it: the documents carry neither the module id nor the line as stored.
class LogReader::LineCollector final : public AnsweredLineObserver {
  public:
    LineCollector(bool keepLines, Problems& problems)
        : keepLines_(keepLines), problems_(problems) {}

    // With `drain`, the entries of each document go to it as they come.
    void Begin(EntryList* out, int folder, int dayFile, const std::string* path,
               const std::function<void(EntryList&)>* drain = nullptr) {
        out_ = out;
        drain_ = drain;
        folder_ = folder;
        dayFile_ = dayFile;
        path_ = path;
        pending_.clear();
    }

    void Answered(std::string_view line, const ParsedLine& parsed, int32_t) override {
        pending_.push_back({parsed.moduleId, keepLines_ ? std::string(line) : std::string()});
    }

    void Document(const std::string& text) {
        parsed_.clear();
        if (out_ == nullptr) return;
        if (!ParseSearchResult(text, &parsed_) || parsed_.size() != pending_.size()) {
            problems_.Report(*path_ + ": a result document does not parse; " +
                             std::to_string(pending_.size()) + " entries left out");
            pending_.clear();
            return;
        }
        for (size_t i = 0; i < parsed_.size(); ++i) {
            Entry& entry = parsed_[i];
            entry.moduleId = pending_[i].moduleId;
            entry.line = std::move(pending_[i].line);
            entry.folder = folder_;
            entry.dayFile = dayFile_;
            out_->push_back(std::move(entry));
        }
        pending_.clear();
        if (drain_ != nullptr) {
            (*drain_)(*out_);
            out_->clear();
        }
    }

  private:
    struct Pending {
        uint32_t moduleId;
        std::string line;
    };
    bool keepLines_;
    Problems& problems_;
    EntryList* out_ = nullptr;
    const std::function<void(EntryList&)>* drain_ = nullptr;
    int folder_ = 0;
    int dayFile_ = -1;
    const std::string* path_ = nullptr;
    std::vector<Pending> pending_;
    std::vector<Entry> parsed_;
};

namespace {

// Names the modules as a session's announcement does, through the plug-in's own directory.
void Announce(ModuleDirectory& directory, const std::vector<ModuleName>& modules) {
    std::vector<ModuleName> all{{kLogcoreModuleId, kLogcoreModuleName}};
    all.insert(all.end(), modules.begin(), modules.end());
    TiXmlDocument document;
    document.Parse(ModuleListDocument(all).c_str());
    directory.ApplyModules(document.FirstChildElement("Tuka"));
}

const CoreChannel& Channel() {
    static const CoreChannel channel(&host::CoreRecorder::Callback);
    return channel;
}

}  // namespace

LogReader::LogReader(std::vector<FolderSpec> folders, const std::vector<ModuleName>& modules,
                     const SearchFilter& filter, bool keepLines, Problems& problems)
    : folders_(std::move(folders)),
      filter_(filter),
      problems_(problems),
      collector_(std::make_unique<LineCollector>(keepLines, problems)) {
    Announce(modules_, modules);
    for (const FolderSpec& spec : folders_) {
        state_.push_back(std::make_unique<Folder>(env_, static_cast<int>(state_.size()),
                                                  spec.logDirectory, modules_));
    }
    core_.keepMessages = false;
    core_.onMessage = [this](const host::RecordedMessage& message) {
        collector_->Document(message.text);
    };
    core_.judge = [this](const host::RecordedMessage&) {
        return host::CoreVerdict{0, stopped_ ? 1 : 0};
    };
}

LogReader::~LogReader() = default;

bool LogReader::List(Folder& folder) {
    std::vector<std::string> names;
    if (!ListDayFilesInDateOrder(env_, folder.directory, filter_, &names)) {
        const int error = errno;
        if (!folder.unlistableReported) {
            folder.unlistableReported = true;
            problems_.Report("cannot read the log folder " + folder.directory + ": " +
                             std::strerror(error));
        }
        return false;
    }
    folder.names = std::move(names);
    folder.listed = true;
    return true;
}

std::vector<std::string> LogReader::Dates() {
    std::set<std::string> dates;
    for (auto& folder : state_) {
        if (!List(*folder)) continue;
        for (const std::string& name : folder->names) dates.insert(DateOfDayFile(name));
    }
    return std::vector<std::string>(dates.begin(), dates.end());
}

std::vector<LogReader::OpenFile> LogReader::OpenDate(Folder& folder, const std::string& date,
                                                     const std::vector<OpenFile>& skip) {
    std::vector<OpenFile> files;
    for (const std::string& name : folder.names) {
        if (DateOfDayFile(name) != date) continue;
        if (std::any_of(skip.begin(), skip.end(),
                        [&](const OpenFile& open) { return open.name == name; })) {
            continue;
        }
        auto scan = std::make_unique<DayFileScan>(folder.source, name);
        const int error = errno;
        if (!scan->IsOpen()) {
            // The one refusal of a confined environment's open.
            problems_.Report(
                error == EXDEV
                    ? folder.directory + name + ": a link that leads out of its folder; not read"
                    : "cannot read " + folder.directory + name + ": " + std::strerror(error));
            continue;
        }
        dayFiles_.push_back(folder.directory + name);
        files.push_back({name, static_cast<int>(dayFiles_.size() - 1), std::move(scan)});
    }
    return files;
}

void LogReader::Scan(Folder& folder, OpenFile& file, EntryList* out,
                     const std::function<void(EntryList&)>* drain) {
    const std::string& path = dayFiles_[static_cast<size_t>(file.dayFile)];
    collector_->Begin(out, folder.index, file.dayFile, &path, drain);
    SearchReply reply(Channel(), kLogcoreModuleId);
    reply.observer = collector_.get();
    const bool whole = file.scan->Scan(filter_, reply);
    collector_->Begin(nullptr, 0, -1, nullptr);
    if (whole && file.scan->failed() && !file.failureReported) {
        file.failureReported = true;
        problems_.Report(path + ": a read failed; the lines after it are left out");
    }
}

void LogReader::ReadDate(const std::string& date, EntryList* out, bool keepForFollowing) {
    for (auto& folder : state_) {
        if (!folder->listed) continue;
        std::vector<OpenFile> files = OpenDate(*folder, date);
        for (OpenFile& file : files) {
            if (stopped_) break;
            Scan(*folder, file, out);
        }
        const bool newest = !folder->names.empty() && DateOfDayFile(folder->names.back()) == date;
        if (keepForFollowing && newest) {
            folder->tail = std::move(files);
            folder->tailDate = date;
        }
    }
}

std::string LogReader::DateSignature(const std::string& date) const {
    std::string signature;
    for (const auto& folder : state_) {
        for (const std::string& name : folder->names) {
            if (DateOfDayFile(name) != date) continue;
            struct stat info {};
            const std::string path = folder->directory + name;
            if (stat(path.c_str(), &info) != 0) {
                signature += path + ":?;";
                continue;
            }
            signature += path + ':' + std::to_string(info.st_size) + ':' +
                         std::to_string(info.st_mtim.tv_sec) + '.' +
                         std::to_string(info.st_mtim.tv_nsec) + ':' + std::to_string(info.st_ino) +
                         ';';
        }
    }
    return signature;
}

void LogReader::PrepareFollowing(const std::function<void(EntryList&)>& consumed) {
    for (auto& folder : state_) {
        if (!folder->listed && !List(*folder)) continue;
        if (folder->names.empty()) continue;
        const std::string newest = DateOfDayFile(folder->names.back());
        if (folder->tailDate == newest) continue;
        folder->tail = OpenDate(*folder, newest);
        folder->tailDate = newest;
        EntryList held;
        for (OpenFile& file : folder->tail) {
            Scan(*folder, file, consumed ? &held : nullptr, consumed ? &consumed : nullptr);
        }
    }
}

std::vector<std::string> LogReader::WatchedDirectories() const {
    std::vector<std::string> directories;
    for (const auto& folder : state_) directories.push_back(folder->directory);
    return directories;
}

void LogReader::ReadAppended(size_t index, bool relist, EntryList* out) {
    Folder& folder = *state_[index];
    for (OpenFile& file : folder.tail) Scan(folder, file, out);
    if (!relist || !List(folder) || folder.names.empty()) return;
    const std::string newest = DateOfDayFile(folder.names.back());
    if (newest < folder.tailDate) return;
    if (newest > folder.tailDate) {
        folder.tail.clear();
        folder.tailDate = newest;
    }
    // New files of the followed date: the midnight change, or a second spelling of it.
    std::vector<OpenFile> added = OpenDate(folder, newest, folder.tail);
    for (OpenFile& file : added) {
        Scan(folder, file, out);
        folder.tail.push_back(std::move(file));
    }
}

}  // namespace logpi::logcore
