#include "host/store/omprog_session.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "host/store/received_message.h"
#include "host/store/transported_line.h"

namespace logpi::store {
namespace {

constexpr std::string_view kBegin = "BEGIN TRANSACTION";
constexpr std::string_view kCommit = "COMMIT TRANSACTION";

int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// An error line rsyslog takes as it is: one line, never a word it reads as a confirmation.
std::string ErrorLine(std::string why) {
    for (char& c : why) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return "Error: " + why;
}

}  // namespace

OmprogSession::OmprogSession(ClickHouseClient& client, OmprogLimits limits,
                             std::function<int64_t()> now,
                             std::function<void(const std::string&)> say,
                             IngestJournal* journal)
    : client_(client),
      limits_(limits),
      now_(std::move(now)),
      say_(std::move(say)),
      journal_(journal) {}

// Writes a dot every `interval` until destroyed: rsyslog takes each as a
// sign of life and waits on past its confirmTimeout, ignoring the dots
// before the answer that follows them.
class KeepAlive {
  public:
    KeepAlive(int out, std::chrono::milliseconds interval)
        : thread_([this, out, interval] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!done_) {
                  if (condition_.wait_for(lock, interval, [this] { return done_; })) break;
                  if (write(out, ".", 1) < 0) break;
              }
          }) {}
    ~KeepAlive() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        condition_.notify_one();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
    std::thread thread_;
};

std::string OmprogSession::StoreBatch() {
    // The answers before this one go first; the dots belong to it. A failed
    // write leaves rsyslog gone: the loop's next one ends it.
    WriteAll(out_, output_);
    output_.clear();
    StoreAnswer answer;
    {
        const KeepAlive alive(out_, std::chrono::milliseconds(1000));
        if (journal_ != nullptr) journal_->Lock();
        answer = batch_.Store(client_, static_cast<uint32_t>(now_()), &tally_);
        if (journal_ != nullptr) journal_->Unlock();
    }
    if (answer.ok()) {
        if (outage_) say_("the store answers again: " + client_.address().origin());
        outage_ = false;
        taken_.clear();
        if (journal_ != nullptr && !journal_->Clear()) {
            say_("cannot empty the journal " + journal_->path() +
                 ": what it holds is stored again, each entry once, by the next ingest");
        }
        return "OK";
    }
    const std::string why = answer.Describe(client_.address());
    if (!outage_) say_(why + "; nothing is confirmed until it stores again, rsyslog keeps the rest");
    outage_ = true;
    // Kept, with what rsyslog will not offer again; what it does comes once.
    return ErrorLine(why);
}

std::string OmprogSession::Answer(std::string_view line) {
    if (line == kBegin) {
        inTransaction_ = true;
        failure_.clear();
        return "OK";
    }
    if (line == kCommit) {
        inTransaction_ = false;
        if (!failure_.empty()) return failure_;
        return batch_.rows() == 0 ? "OK" : StoreBatch();
    }
    // After a failure rsyslog sends the transaction again; until then
    // nothing of it is taken.
    if (inTransaction_ && !failure_.empty()) return failure_;
    Take(line);
    if (inTransaction_ && batch_.rows() < limits_.batchRows &&
        SteadyMilliseconds() - oldestMs_ < limits_.batchMilliseconds) {
        return "DEFER_COMMIT";
    }
    std::string answer = StoreBatch();
    if (inTransaction_ && answer != "OK") failure_ = answer;
    return answer;
}

void OmprogSession::Take(std::string_view line) {
    if (!taken_.emplace(line).second) return;
    if (journal_ != nullptr && !journal_->Append(line)) {
        say_("cannot write the journal " + journal_->path() + ": " + std::strerror(errno));
    }
    if (batch_.rows() == 0) oldestMs_ = SteadyMilliseconds();
    batch_.Add(ReadMessage(MessageOfLine(line, &scratch_)));
}

IngestTally OmprogSession::Run(int in, int out) {
    out_ = out;
    if (journal_ != nullptr) {
        const std::vector<std::string> left = journal_->TakeLeft();
        for (const std::string& line : left) {
            if (!taken_.emplace(line).second) continue;
            batch_.Add(ReadMessage(MessageOfLine(line, &scratch_)));
        }
        if (!left.empty()) {
            say_("storing the " + std::to_string(left.size()) + " messages that " +
                 journal_->path() + " kept");
            // Before rsyslog is told to go on; kept if the store is away.
            if (StoreBatch() != "OK") oldestMs_ = SteadyMilliseconds();
        }
    }
    output_ += "OK\n";
    std::string input;
    size_t start = 0;  // of the next line in `input`
    for (;;) {
        const void* end = std::memchr(input.data() + start, '\n', input.size() - start);
        if (end == nullptr) {
            // Before waiting for more, every answer goes: rsyslog waits for them.
            if (!output_.empty() && !WriteAll(out, output_)) break;
            output_.clear();
            input.erase(0, start);
            start = 0;
            const size_t had = input.size();
            input.resize(had + 65536);
            const ssize_t got = read(in, &input[had], 65536);
            if (got < 0 && errno == EINTR) {
                input.resize(had);
                continue;
            }
            if (got <= 0) break;
            input.resize(had + static_cast<size_t>(got));
            continue;
        }
        const size_t at = static_cast<size_t>(static_cast<const char*>(end) - input.data());
        const std::string_view line(input.data() + start, at - start);
        start = at + 1;
        const std::string answer = Answer(line);
        output_ += answer;
        output_ += '\n';
        if (output_.size() >= 65536) {
            if (!WriteAll(out, output_)) break;
            output_.clear();
        }
    }
    out_ = -1;
    return tally_;
}

}  // namespace logpi::store
