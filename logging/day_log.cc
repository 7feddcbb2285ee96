#include "logging/day_log.h"

#include <utility>

#include "base/local_calendar.h"
#include "config/settings.h"
#include "logging/log_line.h"
#include "logpi/logpi.h"

namespace logpi {
namespace {

// A line buffer that outgrows this is given back after the line.
constexpr size_t kKeptCapacity = 64 * 1024;

}  // namespace

DayLog::DayLog(Env& env, const Settings& settings)
    : env_(env), settings_(settings), lineFormat_(kLogLineFormat), dayFiles_(env) {}

bool DayLog::PrepareDirectory() {
    std::string workingDirectory;
    // Without a working directory the path would start at the root.
    if (!env_.CurrentDirectory(&workingDirectory) || workingDirectory.empty()) return false;
    const std::string path = LogDirectoryPath(workingDirectory, settings_.logSubdirectory);
    directory_ = path;
    if (!env_.DirectoryExists(path)) {
        env_.CreateDirectory(path);
        if (!env_.DirectoryExists(path)) return false;
    }
    if (path.back() != '/') directory_ += '/';
    return true;
}

const std::string& DayLog::DayFileName(int64_t daysBack) {
    const int64_t moment = DaysBefore(env_.Now(), daysBack);
    return daysBack == 0 ? today_.FileName(moment) : pastDay_.FileName(moment);
}

bool DayLog::OpenDayFile(const std::string& name) {
    ReleaseStream();
    const std::string path = directory_ + name;
    // A line that a crash or a power cut left unfinished must not swallow the
    // first line written now.
    char last = '\n';
    const bool cut = env_.LastByte(path, &last) && last != '\n';
    stream_ = env_.OpenAppendFile(path);
    // The file may be new.
    dayFiles_.Forget();
    if (stream_ == nullptr) return false;
    fileName_ = name;
    logging_ = true;
    lineCut_ = cut;
    std::string line = "Opened log file ";
    line += name;
    line += '.';
    WriteLogLine(LOGPI_MODULE_ID, LOGPI_LEVEL_VERBOSE, 0, line);
    return true;
}

void DayLog::CloseDayFile() {
    ReleaseStream();
    logging_ = false;
}

void DayLog::ReleaseStream() {
    if (stream_ == nullptr) return;
    stream_->Close();
    stream_.reset();
    fileName_.clear();
}

bool DayLog::ApplyDayChange() {
    if (!logging_) return false;
    const std::string& today = DayFileName();
    if (!IsOpen() || today != fileName_) OpenDayFile(std::string(today));
    return IsOpen();
}

bool DayLog::WriteLogLine(uint32_t moduleId, int32_t level, int32_t timestamp,
                          std::string_view text) {
    if (text.empty()) return true;
    if (static_cast<uint32_t>(level) < static_cast<uint32_t>(settings_.logThreshhold)) return true;
    if (stream_ == nullptr) return false;
    const int64_t moment = timestamp != 0 ? timestamp : env_.Now();

    line_.clear();
    // A line cut short by a failed write is ended first, so that the fault
    // damages that line alone and not the one written after it.
    if (lineCut_) line_.push_back('\n');
    FormatLogLine(&line_, lineFormat_.Get(), today_.Calendar(moment), level, moduleId, text);
    const bool written = stream_->Append(line_) && stream_->Flush();
    if (written) {
        lineCut_ = false;
    } else {
        // A failed write takes its bytes back where it can; whether part of
        // the line stayed is read off the file itself.
        char last = '\n';
        lineCut_ = env_.LastByte(directory_ + fileName_, &last) && last != '\n';
    }
    if (line_.capacity() > kKeptCapacity) std::string().swap(line_);
    return written;
}

}  // namespace logpi
