/*
 * Appends lines to a file until Clear cuts it to nothing, and hands on those an earlier process
 * left in it. Open sets up two locks: one on the journal file, held while it is open so that no
 * two processes share it, and a lock file common to all given the same path, which Lock and Unlock
 * use for turns. The system drops both when a process dies, while the lines stay. Until Open
 * succeeds in taking a file, Append and Clear do nothing and return true.
 */
#include "host/store/ingest_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>

namespace logpi::store {
namespace {

// One write may take only part of the data, so the loop goes on from where it stopped. On false,
// some of it may be in the file.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

IngestJournal::~IngestJournal() {
    // Closing also gives up the lock; the file and its lines stay for the next to open it.
    if (fd_ >= 0) close(fd_);
    if (turns_ >= 0) close(turns_);
}

void IngestJournal::Lock() {
    if (turns_ < 0) return;
    while (flock(turns_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void IngestJournal::Unlock() {
    if (turns_ >= 0) flock(turns_, LOCK_UN);
}

bool IngestJournal::Open(const std::string& path, std::string* error) {
    const std::string lock = path + ".lock";
    // Named after the path given, not the sibling taken below, so that all of them wait for the
    // same turn.
    turns_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (turns_ < 0) {
        *error = "--journal: cannot open " + lock + ": " + std::strerror(errno);
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        const std::string candidate = i == 0 ? path : path + "." + std::to_string(i);
        const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = "--journal: cannot open " + candidate + ": " + std::strerror(errno);
            return false;
        }
        // Does not wait: a file held by another process is passed over for the next name.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        fd_ = fd;
        path_ = candidate;
        std::string text;
        char buffer[65536];
        // Reads on from as many bytes as it has so far; 0 means the end of the file.
        for (ssize_t got; (got = pread(fd_, buffer, sizeof buffer,
                                       static_cast<off_t>(text.size()))) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                *error = "--journal: cannot read " + path_ + ": " + std::strerror(errno);
                return false;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
        // `whole` ends up just past the last line feed: "ab\ncd\nef" leaves "ab" and "cd", and the
        // file is cut to 6 bytes.
        size_t whole = 0;
        for (size_t end; (end = text.find('\n', whole)) != std::string::npos; whole = end + 1) {
            left_.emplace_back(text, whole, end - whole);
        }
        // A last line without its line feed was being written when its ingest
        // died, before its message was answered: rsyslog offers it again.
        if (whole < text.size() && ftruncate(fd_, static_cast<off_t>(whole)) != 0) {
            *error = "--journal: cannot write " + path_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    *error = "--journal: " + path + " and its 15 siblings are each held by another ingest";
    return false;
}

// The lines are still in the file until Clear, so dying while they are being stored loses none.
std::vector<std::string> IngestJournal::TakeLeft() { return std::move(left_); }

// `line` must hold no line feed, or Open would read it back as two.
bool IngestJournal::Append(std::string_view line) {
    if (fd_ < 0) return true;
    std::string record(line);
    record += '\n';
    return WriteAll(fd_, record.data(), record.size());
}

// The file is open for appending, so the next line starts at 0 without a seek.
bool IngestJournal::Clear() { return fd_ < 0 || ftruncate(fd_, 0) == 0; }

}  // namespace logpi::store
