/*
 * Compares each file's offset and inode with those noted when its manifest last went. Due leaves
 * that record alone, so Sent must follow for each manifest really queued, or the file stays due.
 */
#include "host/forward/manifest_schedule.h"

namespace logpi::forward {

std::vector<size_t> ManifestSchedule::Due(const std::vector<SentFile>& files,
                                          const std::string& today, int64_t now, bool caughtUp) {
    if (!started_) {
        started_ = true;
        startedAt_ = now;
    }
    std::vector<size_t> due;
    for (size_t i = 0; i < files.size(); ++i) {
        const SentFile& file = files[i];
        if (!file.tally) continue;
        const auto last = last_.find(file.dayFile);
        if (last == last_.end()) {
            // A folder that is never caught up still says what it holds.
            if (caughtUp || now - startedAt_ >= every_) due.push_back(i);
            continue;
        }
        const bool changed = last->second.bytes != file.offset || last->second.inode != file.inode;
        const bool newest = i + 1 == files.size();
        const bool closed = !newest || file.dayFile.compare(0, 8, today) < 0;
        // With every_ at 300, a changed file reported at 1000 is due again at 1300, or sooner if
        // it is closed and the reader has caught up.
        if ((changed && closed && caughtUp) ||
            (now - last->second.at >= every_ && (changed || newest))) {
            due.push_back(i);
        }
    }
    return due;
}

void ManifestSchedule::Sent(const SentFile& file, int64_t now) {
    last_[file.dayFile] = Last{file.inode, file.offset, now};
}

}  // namespace logpi::forward
