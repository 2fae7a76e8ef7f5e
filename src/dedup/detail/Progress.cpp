/*
 * Hands the states of a run from the run's thread to the facade's through a queue under one mutex.
 * publish() queues a state that differs from the last, finish() queues the final one with the
 * results and makes later calls of both do nothing, and show() moves a state from the queue into
 * shown_.
 */
#include "dedup/detail/Progress.h"

#include <algorithm>
#include <utility>

namespace dedup::detail {
namespace {

// How long past its deadline a step waits for the next state: a read can wait for a busy disk.
constexpr auto kMostWaitForNext = std::chrono::milliseconds(60);

}  // namespace

void ProgressBoard::publish(const Progress& progress) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        if (progress == last_ || finished_) return;
        last_ = progress;
        unseen_.push_back(progress);
        wake = wantsNext_;
    }
    if (wake) changed_.notify_all();
}

void ProgressBoard::finish(const Progress& progress, ResultText result, ResultText removed) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        last_ = progress;
        unseen_.push_back(progress);
        result_ = std::move(result);
        removed_ = std::move(removed);
        finished_ = true;
    }
    changed_.notify_all();
}

const Progress& ProgressBoard::show(Clock::time_point deadline) {
    if (over()) return shown_;
    std::unique_lock lock(mutex_);
    const Clock::time_point now = Clock::now();
    // The end is waited for with no timeout at all; it needs no wantsNext_, as finish() always
    // notifies.
    if (deadline == Clock::time_point::max()) {
        changed_.wait(lock, [this] { return finished_; });
    } else if (deadline <= now) {
        wantsNext_ = true;
        // The deadline is not after now here, so the wait lasts up to 60 ms from now, however long
        // ago it passed. One state leaves the front: three queued states take three such calls.
        const bool next = changed_.wait_until(lock, std::max(deadline, now) + kMostWaitForNext,
                                              [this] { return !unseen_.empty(); });
        wantsNext_ = false;
        if (next) {
            shown_ = unseen_.front();
            unseen_.pop_front();
        }
        return shown_;
    } else {
        changed_.wait_until(lock, deadline, [this] { return finished_; });
    }
    if (!unseen_.empty()) {
        shown_ = unseen_.back();
        unseen_.clear();
    }
    return shown_;
}

ResultText ProgressBoard::takeResult() {
    std::lock_guard lock(mutex_);
    return std::move(result_);
}

ResultText ProgressBoard::takeRemoved() {
    std::lock_guard lock(mutex_);
    return std::move(removed_);
}

}  // namespace dedup::detail
