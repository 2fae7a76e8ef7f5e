#include "dedup/detail/Reaper.h"

#include <system_error>

namespace dedup::detail {

Reaper& Reaper::instance() {
    static Reaper reaper;
    return reaper;
}

Reaper::~Reaper() {
    waitUntilIdle();
}

void Reaper::adopt(std::unique_ptr<Releasable> what) {
    if (!what) return;
    std::jthread ended;  // joined once the lock is let go
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(what));
    if (running_) return;
    // The last thread has ended (or is ending): a new one takes the queue.
    ended = std::move(thread_);
    running_ = true;
    try {
        thread_ = std::jthread([this] { work(); });
    } catch (const std::system_error&) {
        // No thread to be had: the caller waits for the release itself.
        running_ = false;
        std::unique_ptr<Releasable> now = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        now.reset();
    }
}

void Reaper::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_; });
    std::jthread ended = std::move(thread_);
    lock.unlock();
}

// Frees what is queued and ends when nothing is left, so an idle process keeps no thread of it.
void Reaper::work() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
        std::unique_ptr<Releasable> next = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        next.reset();
        lock.lock();
    }
    running_ = false;
    changed_.notify_all();
}

}  // namespace dedup::detail
