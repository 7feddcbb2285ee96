// One request's reading of the folders, as logcore search reads them: the
// folders, range and filters its query names. Made on the thread that
// answers the request, and stopped when another thread cancels it.
#pragma once

#include <string>
#include <vector>

#include "host/reader/entry_filter.h"
#include "host/reader/log_reader.h"
#include "host/reader/entry_printer.h"
#include "host/reader/json_lines.h"
#include "host/reader/level_label.h"
#include "host/reader/time_text.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/entry_text_patterns.h"
#include "host/viewer/request_control.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_setup.h"

namespace logpi::viewer {

struct RequestReading {
    // Throws a ParameterError for a pattern that does not compile or a
    // folder label the setup does not know.
    RequestReading(const ViewerSetup& setup, const ViewQuery& query, bool keepLines);
    ~RequestReading();
    RequestReading(const RequestReading&) = delete;
    RequestReading& operator=(const RequestReading&) = delete;

    bool Matches(const reader::Entry& entry) const {
        return filter.Matches(entry) && !exclusion.Excludes(entry);
    }

    // How the entries are shown; `dayFiles` is the reader's own list.
    reader::Presentation HowShown() const;

    // The folders that cannot be read, and the problems of the files of the
    // others that this reading met, a folder named once. After the reading.
    Json Errors(const std::vector<reader::FolderSpec>& all) const;

    // An answer names this many of its problems at most.
    static constexpr size_t kMostNamed = 20;
    void Keep(const reader::Problem& problem);

    RequestControl* control = CurrentRequest();
    // A download or a live stream, whose problems go to the setup's streamProblems.
    bool streamed = false;
    reader::ProblemSink streamedTo;
    std::vector<reader::Problem> found;
    size_t unnamed = 0;
    reader::Problems problems;
    reader::EntryFilter filter;
    Exclusion exclusion;
    Highlight highlight;
    reader::LogReader reader;
};

// What the filters of a query let through, as a key of the caches.
std::string FilterKey(const ViewQuery& query);

// The part of a query the module list depends on.
ViewQuery RangeOf(const ViewQuery& query);

// A day file by its folder's label and its name within the folder, as
// "gw1-20270103.txt": where the folders lie is the server's business, and
// two devices' files of one date stay apart.
std::string DayFileName(const std::vector<reader::FolderSpec>& folders, const std::string& path);

}  // namespace logpi::viewer
