#include "host/viewer/request_reading.h"

#include <algorithm>

#include "host/reader/command_error.h"
#include "host/viewer/api_answers.h"

namespace logpi::viewer {
namespace {

std::string WithoutDashes(const std::string& message) {
    return message.rfind("--", 0) == 0 ? message.substr(2) : message;
}

reader::EntryFilter FilterOf(const ViewQuery& query) {
    try {
        return reader::EntryFilter(query.moduleNames, query.moduleIds, query.grep,
                                   query.ignoreCase);
    } catch (const reader::CommandError& error) {
        throw ParameterError("grep", WithoutDashes(error.what()));
    }
}

// The folders a query names by their labels, or all of them.
std::vector<reader::FolderSpec> FoldersOf(const std::vector<reader::FolderSpec>& all,
                                          const ViewQuery& query) {
    if (query.folders.empty()) return all;
    std::vector<reader::FolderSpec> chosen;
    for (const reader::FolderSpec& folder : all) {
        if (std::find(query.folders.begin(), query.folders.end(), folder.label) !=
            query.folders.end()) {
            chosen.push_back(folder);
        }
    }
    for (const std::string& label : query.folders) {
        const bool known =
            std::any_of(all.begin(), all.end(),
                        [&](const reader::FolderSpec& folder) { return folder.label == label; });
        if (known) continue;
        std::string labels;
        for (const reader::FolderSpec& folder : all) {
            labels += (labels.empty() ? "" : ", ") + folder.label;
        }
        throw ParameterError("folder", "folder: '" + label + "' is none of " + labels);
    }
    return chosen;
}

}  // namespace

RequestReading::RequestReading(const ViewerSetup& setup, const ViewQuery& query, bool keepLines)
    : filter(FilterOf(query)),
      exclusion(query),
      highlight(query),
      reader(FoldersOf(setup.folders, query), setup.modules,
             SearchFilter{query.since, query.until, query.level}, keepLines, problems) {
    reader.ConfineToFolders();
    if (control != nullptr) control->SetStop([this] { reader.Stop(); });
}

RequestReading::~RequestReading() {
    if (control != nullptr) control->ClearStop();
}

reader::Presentation RequestReading::HowShown() const {
    reader::Presentation how;
    how.levels = reader::NamedLevels();
    how.folderLabels = LabelsOf(reader.folders());
    how.dayFiles = &reader.dayFiles();
    return how;
}

std::string FilterKey(const ViewQuery& query) {
    return JsonText(
        Json::array({query.since, query.until, query.level, query.moduleNames, query.moduleIds,
                     query.grep, query.ignoreCase, query.excludes, query.folders}));
}

ViewQuery RangeOf(const ViewQuery& query) {
    ViewQuery range;
    range.since = query.since;
    range.until = query.until;
    range.openEnd = query.openEnd;
    range.folders = query.folders;
    return range;
}

std::string DayFileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace logpi::viewer
