// A throw-away working directory for one measurement, with the settings file
// and the log directory the plug-in will find there.
#pragma once

#include <string>
#include <vector>

namespace logpi::bench {

class Workspace {
  public:
    // Creates a fresh directory below `root` and makes it the working directory.
    Workspace(const std::string& root, const std::string& prefix);
    // Returns to the previous working directory and removes everything.
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& path() const { return path_; }
    std::string logDirectory() const { return path_ + "/logs"; }

    // logpi.xml that keeps every file: no age limit worth the name, no
    // free-space demand.
    void WriteKeepEverythingSettings() const;
    // logpi.xml with only MaximumLogAge; the free-space floor keeps its default.
    void WriteMaximumAgeSettings(int days) const;

  private:
    std::string path_;
    std::string previous_;
};

bool MakeDirectories(const std::string& path);
void RemoveTree(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);
// Names of the regular entries of a directory, sorted.
std::vector<std::string> ListFiles(const std::string& directory);
// The day-file name of the local date `daysBack` days before now.
std::string LocalDayFileName(int daysBack);

}  // namespace logpi::bench
