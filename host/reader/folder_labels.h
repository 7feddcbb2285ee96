// The names that entries from several folders carry: what a person calls
// the device a folder was copied off.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace logpi::reader {

// The nearest folder name of `path` that is not "logs", read against
// `workingDirectory` when `path` is relative: "gw1" for "devices/gw1/logs",
// the working directory's name for ".". The path itself when it names none.
std::string LabelOfPath(const std::string& path, const std::string& workingDirectory);

// One label for each path, unique across them. A given label (`chosen`) is
// kept as it is; the others start from LabelOfPath and, where two meet,
// take in parent folder names ("site-a/gw1", "site-b/gw1") until they part;
// paths that still meet, or meet a chosen label, get "~2", "~3" in the order
// given. Throws a UsageError when two chosen labels are the same.
std::vector<std::string> UniqueLabels(const std::vector<std::string>& paths,
                                      const std::vector<std::optional<std::string>>& chosen,
                                      const std::string& workingDirectory);

}  // namespace logpi::reader
