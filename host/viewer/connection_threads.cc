/*
 * Runs queued jobs on threads that are started on demand and reused. enqueue adds a job and, if
 * needed, a thread; RunJobs takes jobs from the front of the queue on each thread until shutdown
 * ends it. The queue, idle count and ending flag are shared under one mutex.
 */
#include "host/viewer/connection_threads.h"

namespace logpi::viewer {
namespace {

// Smaller stacks than the default, so that a ceiling of hundreds of
// threads fits the address space of a 32-bit target.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackBytes = 8 << 20;
#else
constexpr size_t kStackBytes = 1 << 20;
#endif

}  // namespace

void ConnectionThreads::enqueue(std::function<void()> job) {
    const std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    // With 2 threads idle, a second queued job starts no thread but a third does, while fewer than
    // maximum_ exist.
    if (idle_ < jobs_.size() && threads_.size() < maximum_) StartThread();
    wake_.notify_one();
}

void ConnectionThreads::shutdown() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ending_) return;
        ending_ = true;
    }
    wake_.notify_all();
    // Joined without the lock, which each thread needs to leave its wait.
    for (pthread_t thread : threads_) pthread_join(thread, nullptr);
}

void ConnectionThreads::StartThread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStackBytes);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &ConnectionThreads::ThreadMain, this) == 0) {
        threads_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
}

void* ConnectionThreads::ThreadMain(void* self) {
    static_cast<ConnectionThreads*>(self)->RunJobs();
    return nullptr;
}

void ConnectionThreads::RunJobs() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++idle_;
            wake_.wait(lock, [&] { return ending_ || !jobs_.empty(); });
            --idle_;
            // Empty here means ending_ is set; jobs still queued are run first.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace logpi::viewer
