/*
 * Builds a log reader from a request's query, ties it to the request's cancellation and gathers
 * the problems met for the answer. The constructor makes the filters and the reader, then gives
 * the RequestControl a function that stops the reader; the destructor takes it back. Problems
 * arrive in Keep, which streams or stores them, and Errors, called after the reading, joins the
 * stored ones to the folder errors. The free functions derive a cache key, a narrowed query and a
 * shown file name.
 */
#include "host/viewer/request_reading.h"

#include <algorithm>

#include "host/reader/reading_query.h"
#include "host/viewer/api_answers.h"

namespace logpi::viewer {
namespace {

// ParseViewQuery has compiled the patterns; the excludes are left to Exclusion.
reader::EntryFilter FilterOf(const ViewQuery& query) {
    reader::EntryFilter filter(query.moduleNames, query.moduleIds, query.grep, query.ignoreCase);
    if (query.highestLevel) filter.KeepLevelsUpTo(*query.highestLevel);
    filter.LeaveOutModules(query.excludedModuleNames, query.excludedModuleIds);
    return filter;
}

// The folders a query names by their labels, which ParseViewQuery has
// checked, or all of them.
std::vector<reader::FolderSpec> FoldersOf(const std::vector<reader::FolderSpec>& all,
                                          const ViewQuery& query) {
    std::vector<reader::FolderSpec> chosen;
    for (size_t place : reader::ChosenFolders(query, reader::LabelsOf(all))) {
        chosen.push_back(all[place]);
    }
    return chosen;
}

}  // namespace

RequestReading::RequestReading(const ViewerSetup& setup, const ViewQuery& query, bool keepLines)
    : streamedTo(setup.streamProblems),
      problems([this](const reader::Problem& problem) { Keep(problem); }),
      filter(FilterOf(query)),
      exclusion(query),
      highlight(query),
      reader(FoldersOf(setup.folders, query), setup.modules,
             SearchFilter{query.since, query.until, query.level}, keepLines, problems) {
    reader.ConfineToFolders();
    // Comes last, since a request already cancelled stops the reader at once. The function holds
    // `this`, so the object must stay where it was made.
    if (control != nullptr) control->SetStop([this] { reader.Stop(); });
}

RequestReading::~RequestReading() {
    // The members, `reader` among them, are destroyed only after this body, so a late Cancel
    // cannot reach a reader that is gone.
    if (control != nullptr) control->ClearStop();
}

reader::Presentation RequestReading::HowShown() const {
    reader::Presentation how;
    how.levels = reader::NamedLevels();
    how.folderLabels = LabelsOf(reader.folders());
    how.dayFiles = &reader.dayFiles();
    return how;
}

Json RequestReading::Errors(const std::vector<reader::FolderSpec>& all) const {
    Json errors = FolderErrors(all);
    std::vector<std::string> named;
    for (const Json& error : errors) named.push_back(error["folder"]);
    const auto add = [&](int folder, const std::string& message) {
        // A problem's folder number counts within the reader's chosen folders, not within `all`.
        const std::string& label = reader.folders()[static_cast<size_t>(folder)].label;
        if (std::find(named.begin(), named.end(), label) != named.end()) return;
        errors.push_back(Json{{"folder", label}, {"message", message}});
    };
    for (const reader::Problem& problem : found) add(problem.folder, problem.message);
    if (unnamed > 0) {
        // `found` is not empty here, as Keep counts into `unnamed` only after storing 20: of 25
        // problems, 5 are left to this line.
        add(found.back().folder, "and " + std::to_string(unnamed) + " more problems, not named here");
    }
    return errors;
}

void RequestReading::Keep(const reader::Problem& problem) {
    if (streamed) {
        // Streamed problems are neither stored nor counted, so Errors does not tell of them.
        if (streamedTo) streamedTo(problem);
    } else if (found.size() < kMostNamed) {
        found.push_back(problem);
    } else {
        ++unnamed;
    }
}

std::string FilterKey(const ViewQuery& query) {
    // A JSON array keeps neighbouring values apart, so the modules "a" and "b" differ from one
    // named "a,b". A new filter in ViewQuery belongs here too, or queries that let through
    // different entries would share a key.
    return JsonText(
        Json::array({query.since, query.until, query.level, query.highestLevel.value_or(-1),
                     query.moduleNames, query.moduleIds, query.grep, query.ignoreCase,
                     query.excludes, query.folders, query.excludedModuleNames,
                     query.excludedModuleIds}));
}

// The filters keep their defaults, so queries that differ only in pattern, level or modules give
// the same range.
ViewQuery RangeOf(const ViewQuery& query) {
    ViewQuery range;
    range.since = query.since;
    range.until = query.until;
    range.openEnd = query.openEnd;
    range.folders = query.folders;
    return range;
}

std::string DayFileName(const std::vector<reader::FolderSpec>& folders, const std::string& path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0: the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    const reader::FolderSpec* holder = nullptr;
    for (const reader::FolderSpec& folder : folders) {
        const std::string& directory = folder.logDirectory;
        if (path.compare(0, directory.size(), directory) == 0 &&
            (holder == nullptr || directory.size() > holder->logDirectory.size())) {
            holder = &folder;
        }
    }
    return holder ? holder->label + "-" + name : name;
}

}  // namespace logpi::viewer
