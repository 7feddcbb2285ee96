/*
 * Carries out the baseline that Write is measured against, keeping the append file open between
 * calls so that opening it is not part of the cost.
 */
#include "bench/syscall_floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <ctime>

#include "bench/measure.h"

namespace logpi::bench {

SyscallFloor::SyscallFloor(std::string logDirectory, std::string cutoffName,
                           const std::string& appendPath, std::string line)
    : logDirectory_(std::move(logDirectory)),
      cutoffName_(std::move(cutoffName)),
      line_(std::move(line)),
      fd_(open(appendPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)) {}

SyscallFloor::~SyscallFloor() {
    // A failed open leaves -1 here, which ok() reports.
    if (fd_ >= 0) close(fd_);
}

void SyscallFloor::Call() {
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    KeepAlive(local.tm_mday);

    int older = 0;
    if (DIR* directory = opendir(logDirectory_.c_str())) {
        while (const dirent* entry = readdir(directory)) {
            // Each entry is compared, "." and ".." included; the work counts here, and the number
            // only gives it a result to use.
            if (strcasecmp(entry->d_name, cutoffName_.c_str()) < 0) ++older;
        }
        closedir(directory);
    }
    KeepAlive(older);

    struct statvfs space;
    KeepAlive(statvfs(logDirectory_.c_str(), &space));

    KeepAlive(write(fd_, line_.data(), line_.size()));
}

}  // namespace logpi::bench
