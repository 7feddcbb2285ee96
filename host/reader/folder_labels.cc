#include "host/reader/folder_labels.h"

#include <algorithm>
#include <map>
#include <set>

#include "host/reader/command_error.h"

namespace logpi::reader {
namespace {

// The folder names of `path`, made absolute and with "." and ".." resolved
// by their text alone: a label names what the person typed, not where links lead.
std::vector<std::string> Components(const std::string& path, const std::string& workingDirectory) {
    const std::string full = !path.empty() && path[0] == '/' ? path : workingDirectory + "/" + path;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// The label of `parts` with `depth` folder names up to and including the
// nearest that is not "logs"; empty when there is none.
std::string LabelAt(const std::vector<std::string>& parts, size_t depth) {
    size_t last = parts.size();
    while (last > 0 && parts[last - 1] == "logs") --last;
    if (last == 0) return std::string();
    const size_t first = last > depth ? last - depth : 0;
    std::string label;
    for (size_t i = first; i < last; ++i) label += (label.empty() ? "" : "/") + parts[i];
    return label;
}

}  // namespace

std::string LabelOfPath(const std::string& path, const std::string& workingDirectory) {
    const std::string label = LabelAt(Components(path, workingDirectory), 1);
    return label.empty() ? path : label;
}

std::vector<std::string> UniqueLabels(const std::vector<std::string>& paths,
                                      const std::vector<std::optional<std::string>>& chosen,
                                      const std::string& workingDirectory) {
    const size_t count = paths.size();
    std::vector<std::string> labels(count);
    std::vector<std::vector<std::string>> parts(count);
    std::vector<size_t> depth(count, 1);
    std::set<std::string> taken;
    for (size_t i = 0; i < count; ++i) {
        if (i < chosen.size() && chosen[i]) {
            if (!taken.insert(*chosen[i]).second) {
                throw UsageError("--label: two folders are called '" + *chosen[i] + "'");
            }
            labels[i] = *chosen[i];
            continue;
        }
        parts[i] = Components(paths[i], workingDirectory);
    }
    const auto isChosen = [&](size_t i) { return i < chosen.size() && chosen[i].has_value(); };
    const auto labelOf = [&](size_t i) {
        const std::string label = LabelAt(parts[i], depth[i]);
        return label.empty() ? paths[i] : label;
    };
    // Deepen every label that meets another until none can grow further.
    for (bool grew = true; grew;) {
        grew = false;
        std::map<std::string, std::vector<size_t>> meeting;
        for (size_t i = 0; i < count; ++i) {
            if (!isChosen(i)) meeting[labelOf(i)].push_back(i);
        }
        for (const auto& met : meeting) {
            const std::vector<size_t>& group = met.second;
            const bool samePaths = std::all_of(
                group.begin(), group.end(), [&](size_t i) { return parts[i] == parts[group[0]]; });
            if (group.size() < 2 || samePaths) continue;
            for (size_t i : group) {
                if (LabelAt(parts[i], depth[i] + 1) != LabelAt(parts[i], depth[i])) {
                    ++depth[i];
                    grew = true;
                }
            }
        }
    }
    // Where parents did not part them, the short label and a number read better.
    std::map<std::string, size_t> uses;
    for (size_t i = 0; i < count; ++i) {
        if (!isChosen(i)) ++uses[labelOf(i)];
    }
    for (size_t i = 0; i < count; ++i) {
        if (!isChosen(i) && uses[labelOf(i)] > 1) depth[i] = 1;
    }
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < count; ++i) {
        if (isChosen(i)) continue;
        std::string label = labelOf(i);
        if (taken.count(label) != 0) {
            size_t n = std::max<size_t>(seen[label], 1);
            std::string numbered;
            do {
                numbered = label + "~" + std::to_string(++n);
            } while (taken.count(numbered) != 0);
            seen[label] = n;
            label = numbered;
        }
        taken.insert(label);
        labels[i] = label;
    }
    return labels;
}

}  // namespace logpi::reader
