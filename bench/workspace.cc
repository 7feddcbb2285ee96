/*
 * Sets up and clears away the directories that measurements run in, and offers the small file
 * helpers they share. A Workspace remembers the current directory, creates and enters a unique one
 * and adds the log folder; its destructor goes back before it deletes. The working directory
 * belongs to the whole process, so nested workspaces must end in reverse order.
 */
#include "bench/workspace.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "base/local_calendar.h"

namespace logpi::bench {
namespace {

std::string WorkingDirectory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string(".");
}

}  // namespace

bool MakeDirectories(const std::string& path) {
    // Starting at 1 skips a leading slash: "/a/b" creates "/a", then "/a/b". A part that exists
    // already is no error.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) return true;
    }
}

void RemoveTree(const std::string& path) {
    // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
    // FTW_PHYS keeps symbolic links from being followed, so linked day files lose the link and not
    // the cached data.
    nftw(
        path.c_str(), [](const char* name, const struct stat*, int, FTW*) { return remove(name); },
        16, FTW_DEPTH | FTW_PHYS);
}

bool WriteFile(const std::string& path, const std::string& content) {
    FILE* file = fopen(path.c_str(), "we");
    if (file == nullptr) return false;
    const bool written = fwrite(content.data(), 1, content.size(), file) == content.size();
    // fclose comes first so that the file is closed even after a short write. It also reports
    // errors that show up when the buffer is flushed.
    return fclose(file) == 0 && written;
}

std::vector<std::string> ListFiles(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    // A directory that cannot be opened looks the same to the caller as an empty one.
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

std::string LocalDayFileName(int daysBack) {
    const time_t when = time(nullptr) - static_cast<time_t>(daysBack) * 86400;
    tm local;
    localtime_r(&when, &local);
    return DayFileNameOf(local);
}

Workspace::Workspace(const std::string& root, const std::string& prefix)
    : previous_(WorkingDirectory()) {
    if (!MakeDirectories(root)) throw std::runtime_error("cannot create " + root);
    std::string pattern = root + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X in place, so `pattern` holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create " + pattern);
    path_ = pattern;
    if (chdir(path_.c_str()) != 0) throw std::runtime_error("cannot enter " + path_);
    mkdir(logDirectory().c_str(), 0777);
}

Workspace::~Workspace() {
    if (chdir(previous_.c_str()) != 0) perror("chdir");
    RemoveTree(path_);
}

void Workspace::WriteKeepEverythingSettings() const {
    // 20000 days keeps every file back to the 1970s and still fits a signed
    // 32-bit count of seconds.
    WriteFile(path_ + "/logpi.xml",
              "<?xml ?>\n<Options>\n    <MaximumLogAge value=\"20000\" />\n"
              "    <MinimumFreeBytes value=\"0\" />\n</Options>\n");
}

void Workspace::WriteMaximumAgeSettings(int days) const {
    WriteFile(path_ + "/logpi.xml", "<?xml ?>\n<Options>\n    <MaximumLogAge value=\"" +
                                        std::to_string(days) + "\" />\n</Options>\n");
}

}  // namespace logpi::bench
