// The work of the request a thread answers, which another thread may end: at
// its deadline, when its client leaves, or when the server stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace logpi::viewer {

class RequestControl {
  public:
    // `stop` ends the work in progress (a reader's Stop); it runs on the
    // cancelling thread, at most once, until ClearStop.
    void SetStop(std::function<void()> stop);
    void ClearStop();

    // From any thread; the first reason stays.
    void Cancel(const std::string& why);
    bool cancelled() const { return cancelled_; }
    std::string why() const;

    // The time its work may take, counted from its making while it works;
    // not 0. The time a client takes to receive what it is sent is not counted.
    void SetWorkLimit(int milliseconds) { limitMilliseconds_ = milliseconds; }
    // Between a PauseWork and a ResumeWork the request is sending, not
    // reading; a pause past the limit cancels it.
    void PauseWork();
    void ResumeWork();
    bool working() const { return since_ != 0; }
    // Cancels the request when its work has taken longer than its limit;
    // true then.
    bool CheckDeadline();

    // The client's address, as its connection names it.
    void SetPeer(std::string peer) { peer_ = std::move(peer); }
    const std::string& peer() const { return peer_; }

  private:
    static int64_t Now();

    mutable std::mutex mutex_;
    std::function<void()> stop_;
    std::atomic<bool> cancelled_{false};
    std::string why_;
    std::string peer_;
    int limitMilliseconds_ = 0;
    // Nanoseconds of work before the current stretch, and when it began (0: paused).
    std::atomic<int64_t> worked_{0};
    std::atomic<int64_t> since_{Now()};
};

// A place among the requests that read at once, so that a crowd of them
// shares the processors and memory of a few instead of each holding a day.
// Waits until one is free or `control` is cancelled; taken when it holds one.
// Downloads have a pool of their own: each holds the places of a date's lines
// between the pieces it reads in a reading slot, and would otherwise hold
// them by the hundred.
class WorkSlot {
  public:
    enum class Pool { kReading, kDownload };
    // How many slots the pool has.
    static size_t Count(Pool pool = Pool::kReading);

    explicit WorkSlot(RequestControl* control, Pool pool = Pool::kReading);
    ~WorkSlot();
    WorkSlot(const WorkSlot&) = delete;
    WorkSlot& operator=(const WorkSlot&) = delete;
    bool taken() const { return taken_; }

  private:
    Pool pool_;
    bool taken_ = false;
};

// The request this thread answers; null outside one.
RequestControl* CurrentRequest();

// The request this thread answers was cut short: what it read is not the
// whole truth, and is neither kept nor counted.
bool CurrentRequestCancelled();

// Makes `control` the current request of this thread for its lifetime.
class CurrentRequestScope {
  public:
    explicit CurrentRequestScope(RequestControl* control);
    ~CurrentRequestScope();
    CurrentRequestScope(const CurrentRequestScope&) = delete;
    CurrentRequestScope& operator=(const CurrentRequestScope&) = delete;

  private:
    RequestControl* previous_;
};

}  // namespace logpi::viewer
