// The work of the request a thread answers, which another thread may end: at
// its deadline, when its client leaves, or when the server stops.
#pragma once

#include <atomic>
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

    // The answer is decided: what runs now is its sending, which the
    // deadline no longer ends.
    void FinishWork() { working_ = false; }
    bool working() const { return working_; }

  private:
    mutable std::mutex mutex_;
    std::function<void()> stop_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> working_{true};
    std::string why_;
};

// A place among the requests that read at once, so that a crowd of them
// shares the processors and memory of a few instead of each holding a day.
// Waits until one is free or `control` is cancelled; taken when it holds one.
class WorkSlot {
  public:
    explicit WorkSlot(RequestControl* control);
    ~WorkSlot();
    WorkSlot(const WorkSlot&) = delete;
    WorkSlot& operator=(const WorkSlot&) = delete;
    bool taken() const { return taken_; }

  private:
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
