// Threads for the connections of the HTTP library's server, started as they
// are needed up to a ceiling and kept for the next ones; a connection holds
// its thread while it lasts.
#pragma once

#include <httplib.h>
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace logpi::viewer {

class ConnectionThreads : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(size_t maximum) : maximum_(maximum) {}
    ~ConnectionThreads() override { shutdown(); }

    void enqueue(std::function<void()> job) override;
    // Lets the threads finish the jobs queued, then joins them.
    void shutdown() override;

  private:
    void StartThread();
    static void* ThreadMain(void* self);
    void RunJobs();

    const size_t maximum_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<pthread_t> threads_;
    size_t idle_ = 0;
    bool ending_ = false;
};

}  // namespace logpi::viewer
