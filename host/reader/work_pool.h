// A few threads that run tasks, the one with the lowest key first: what the
// output needs soonest is made first.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <type_traits>
#include <vector>

namespace logpi::reader {

class WorkPool {
  public:
    explicit WorkPool(size_t threads);
    // Waits for the tasks running; those not started are dropped, and their
    // futures report a broken promise.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    template <typename Task>
    std::future<std::invoke_result_t<Task>> Run(uint64_t key, Task task) {
        using Result = std::invoke_result_t<Task>;
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        std::future<Result> result = packaged->get_future();
        Queue(key, [packaged] { (*packaged)(); });
        return result;
    }

  private:
    struct Queued {
        uint64_t key;
        uint64_t arrival;  // equal keys run in the order they came
        std::function<void()> run;
        bool operator<(const Queued& other) const {
            // std::priority_queue serves its greatest element first.
            return key != other.key ? key > other.key : arrival > other.arrival;
        }
    };
    void Queue(uint64_t key, std::function<void()> run);
    void Work();

    std::mutex guard_;
    std::condition_variable wake_;
    std::priority_queue<Queued> queued_;
    uint64_t arrivals_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace logpi::reader
