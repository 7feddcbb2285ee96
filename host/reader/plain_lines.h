// The forms of a line per entry without columns: journalctl's short-iso,
// the day-file lines as stored, and the texts alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/reader/entry_printer.h"

namespace logpi::reader {

// "ISO-TIME [FOLDER ]MODULE LEVEL: TEXT", the folder where there are several.
std::unique_ptr<LineMaker> NewShortIsoLines(Presentation how);
// Entry::line as stored; ShowsStoredLines. Of several folders, each line
// after its folder's label and grep's separator, ':' (or '-' for context).
std::unique_ptr<LineMaker> NewStoredLines(const std::vector<std::string>& folderLabels = {});
// Entry::text as stored.
std::unique_ptr<LineMaker> NewTextLines();

}  // namespace logpi::reader
