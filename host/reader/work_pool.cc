/*
 * Runs queued functions on a fixed set of threads. Queue pushes under guard_ and wakes one waiter;
 * Work pops the top entry under the same lock and calls it after releasing it, so tasks overlap.
 */
#include "host/reader/work_pool.h"

namespace logpi::reader {

WorkPool::WorkPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

WorkPool::~WorkPool() {
    {
        const std::lock_guard<std::mutex> lock(guard_);
        ending_ = true;
        queued_ = {};
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkPool::Queue(uint64_t key, std::function<void()> run) {
    {
        const std::lock_guard<std::mutex> lock(guard_);
        queued_.push(Queued{key, arrivals_++, std::move(run)});
    }
    wake_.notify_one();
}

void WorkPool::Work() {
    for (;;) {
        std::function<void()> run;
        {
            std::unique_lock<std::mutex> lock(guard_);
            wake_.wait(lock, [this] { return ending_ || !queued_.empty(); });
            // Tested before the queue is served, so nothing queued starts once ending_ is set.
            if (ending_) return;
            run = queued_.top().run;
            queued_.pop();
        }
        run();
    }
}

}  // namespace logpi::reader
