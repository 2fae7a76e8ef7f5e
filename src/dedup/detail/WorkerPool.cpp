/*
 * Runs queued tasks on a set of threads and lets the caller wait for the whole batch. Each thread
 * takes the front task under the mutex and runs it with the mutex released; a caught exception is
 * kept for the waiting caller.
 */
#include "dedup/detail/WorkerPool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace dedup::detail {

WorkerPool::~WorkerPool() {
    // All are asked to stop before the first join, so they wind down together; tasks still queued
    // are dropped.
    for (auto& t : threads_) t.request_stop();
    changed_.notify_all();
    threads_.clear();  // joins
}

unsigned WorkerPool::start(unsigned wanted) {
    wanted = std::min(wanted, most_);
    while (threads_.size() < wanted) {
        try {
            threads_.emplace_back([this](std::stop_token stop) { work(stop); });
        } catch (const std::system_error&) {
            break;
        }
    }
    return static_cast<unsigned>(threads_.size());
}

void WorkerPool::async(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
}

void WorkerPool::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
    // Cleared as it is thrown, so the next batch starts without it.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void WorkerPool::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [this] { return !tasks_.empty(); });
        if (stop.stop_requested()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        // Raised under the same lock as the pop, so wait() cannot miss a task between queue and
        // run.
        ++running_;
        lock.unlock();
        std::exception_ptr failed;
        try {
            task();
        } catch (...) {
            failed = std::current_exception();
        }
        // Destroys the task's captures before wait() can return.
        task = nullptr;
        lock.lock();
        --running_;
        if (failed && !failure_) failure_ = failed;
        changed_.notify_all();
    }
}

}  // namespace dedup::detail
