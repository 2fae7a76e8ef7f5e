#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dedup::detail {

// The run's worker threads, the only place that starts them: the parallel phases borrow them
// with async() and wait(), and between phases they are idle. The run owns the pool, and its
// threads are joined when the pool goes.
class WorkerPool {
public:
    explicit WorkerPool(unsigned most) : most_(most ? most : 1) {}
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts threads up to `wanted` (at most the pool's size) and returns how many there are:
    // fewer where the system gives no more.
    unsigned start(unsigned wanted);
    // Runs `task` on one of the threads (start() must have started one).
    void async(std::function<void()> task);
    // Waits until every task handed over is done; rethrows the first exception one of them threw.
    void wait();

private:
    void work(std::stop_token stop);

    const unsigned most_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> tasks_;
    unsigned running_ = 0;
    std::exception_ptr failure_;
    std::vector<std::jthread> threads_;
};

}  // namespace dedup::detail
