#include "dedup/detail/Reaper.h"

#include <system_error>

namespace dedup::detail {

Reaper& Reaper::instance() {
    static Reaper reaper;
    return reaper;
}

Reaper::~Reaper() {
    waitUntilIdle();
    thread_.request_stop();
    changed_.notify_all();
}

void Reaper::adopt(std::unique_ptr<Releasable> what) {
    if (!what) return;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
            } catch (const std::system_error&) {
                // No thread to be had: the caller waits for the release itself.
                what.reset();
                return;
            }
        }
        queue_.push_back(std::move(what));
    }
    changed_.notify_all();
}

void Reaper::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Reaper::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [this] { return !queue_.empty(); });
        if (queue_.empty()) return;
        std::unique_ptr<Releasable> next = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        next.reset();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace dedup::detail
