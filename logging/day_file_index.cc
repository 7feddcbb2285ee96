#include "logging/day_file_index.h"

#include <algorithm>
#include <string_view>

#include "base/local_calendar.h"

namespace logpi {

const std::vector<std::string>* DayFileIndex::Names(const std::string& directory, int64_t now,
                                                    const std::string& cutoff) {
    // Asked on every call, so that the events it has seen are used up.
    const bool changed = watch_ == nullptr || watch_->Changed();
    if (fresh_ && !changed && now == listedAt_ && directory == directory_ && cutoff == cutoff_) {
        return &names_;
    }
    fresh_ = false;
    // Set up before the listing: what changes while it runs is seen next time.
    if (watch_ == nullptr || changed || directory != directory_) {
        watch_ = env_.WatchDirectory(directory);
    }
    names_.clear();
    const bool listed = env_.ListDirectory(directory, [this](std::string_view name) {
        if (IsDayFileName(name)) names_.emplace_back(name);
        return true;
    });
    if (!listed) return nullptr;
    std::sort(names_.begin(), names_.end(), [](const std::string& a, const std::string& b) {
        const int order = CompareDayFileNames(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    directory_ = directory;
    listedAt_ = now;
    cutoff_ = cutoff;
    fresh_ = watch_ != nullptr;
    return &names_;
}

}  // namespace logpi
