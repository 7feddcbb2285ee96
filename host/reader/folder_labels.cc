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

// The labels not chosen by the caller, as they are worked out: each path's
// folder names and how many of them its label holds.
struct LabelDrafts {
    const std::vector<std::string>& paths;
    std::vector<std::vector<std::string>> parts;
    std::vector<size_t> depth;
    std::vector<bool> open;

    std::string LabelOf(size_t i) const {
        const std::string label = LabelAt(parts[i], depth[i]);
        return label.empty() ? paths[i] : label;
    }
};

// Deepens every label that meets another until none can grow further.
void DeepenWhereLabelsMeet(LabelDrafts& drafts) {
    for (bool grew = true; grew;) {
        grew = false;
        std::map<std::string, std::vector<size_t>> meeting;
        for (size_t i = 0; i < drafts.paths.size(); ++i) {
            if (drafts.open[i]) meeting[drafts.LabelOf(i)].push_back(i);
        }
        for (const auto& met : meeting) {
            const std::vector<size_t>& group = met.second;
            const bool samePaths = std::all_of(group.begin(), group.end(), [&](size_t i) {
                return drafts.parts[i] == drafts.parts[group[0]];
            });
            if (group.size() < 2 || samePaths) continue;
            for (size_t i : group) {
                const std::vector<std::string>& parts = drafts.parts[i];
                if (LabelAt(parts, drafts.depth[i] + 1) != LabelAt(parts, drafts.depth[i])) {
                    ++drafts.depth[i];
                    grew = true;
                }
            }
        }
    }
}

// Where parents did not part them, the short label and a number read better.
void ShortenWhereParentsDidNotPart(LabelDrafts& drafts) {
    std::map<std::string, size_t> uses;
    for (size_t i = 0; i < drafts.paths.size(); ++i) {
        if (drafts.open[i]) ++uses[drafts.LabelOf(i)];
    }
    for (size_t i = 0; i < drafts.paths.size(); ++i) {
        if (drafts.open[i] && uses[drafts.LabelOf(i)] > 1) drafts.depth[i] = 1;
    }
}

// `label`, or when it is taken the first "label~N" that is not, N from 2 on
// and from the last one `numbered` gave this label.
std::string UntakenLabel(const std::string& label, const std::set<std::string>& taken,
                         std::map<std::string, size_t>& numbered) {
    if (taken.count(label) == 0) return label;
    size_t n = std::max<size_t>(numbered[label], 1);
    std::string candidate;
    do {
        candidate = label + "~" + std::to_string(++n);
    } while (taken.count(candidate) != 0);
    numbered[label] = n;
    return candidate;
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
    LabelDrafts drafts{paths, std::vector<std::vector<std::string>>(count),
                       std::vector<size_t>(count, 1), std::vector<bool>(count, true)};
    std::set<std::string> taken;
    for (size_t i = 0; i < count; ++i) {
        if (i < chosen.size() && chosen[i]) {
            if (!taken.insert(*chosen[i]).second) {
                throw UsageError("--label: two folders are called '" + *chosen[i] + "'");
            }
            labels[i] = *chosen[i];
            drafts.open[i] = false;
            continue;
        }
        drafts.parts[i] = Components(paths[i], workingDirectory);
    }
    DeepenWhereLabelsMeet(drafts);
    ShortenWhereParentsDidNotPart(drafts);
    std::map<std::string, size_t> numbered;
    for (size_t i = 0; i < count; ++i) {
        if (!drafts.open[i]) continue;
        labels[i] = UntakenLabel(drafts.LabelOf(i), taken, numbered);
        taken.insert(labels[i]);
    }
    return labels;
}

}  // namespace logpi::reader
