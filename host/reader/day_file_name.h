// Which names of a log folder the readers take for day files: eight digits
// of a real calendar date and ".txt", in any letter case. The plug-in's walk
// keeps its looser rule of its own; here a copy an editor or a tool left
// beside a day file ("20270102.txt.orig", "20270102.txt.tmp") is never read
// as another day, nor a name of no date ("20271399.txt") as the newest one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "search/day_file_walk.h"

namespace logpi::reader {

// What is wrong with a name the walk would take for a day file; empty for a
// day file. Says the name and that it is not read.
std::string NotADayFile(std::string_view name);

// ListDayFilesInDateOrder, keeping the day files; the names it listed that
// are not appended to `passedOver` with their notes (NotADayFile).
bool ListDayFiles(Env& env, const std::string& directory, const SearchFilter& filter,
                  std::vector<std::string>* names, std::vector<std::string>* passedOver);

}  // namespace logpi::reader
