/*
 * Runs slow releases, file flushes and other work on detached threads so that callers need not
 * wait. Each job passes through runCounted, which counts it in one shared state before its thread
 * starts and uncounts it at the end; waitForBackgroundReleases sleeps until that count is zero.
 * BackgroundSync adds a state of its own, shared with its thread, through which the result of one
 * flush is reported.
 */
#include "dedup/Background.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace dedup::detail {
namespace {

struct Releases {
    std::mutex mutex;
    std::condition_variable idle;
    unsigned running = 0;
    std::function<void()> beforeEach;
};

// Never destroyed: a release may still be running while the process ends.
Releases& releases() {
    static Releases* state = new Releases;
    return *state;
}

}  // namespace

namespace {

// Runs `work` on a thread of its own, counted until it is done, or `ifNoThread` at once when no
// thread can be started.
void runCounted(std::function<void()> work, const std::function<void()>& ifNoThread) {
    Releases& r = releases();
    {
        // Counted before the thread exists: a wait that begins right after this call must already
        // see the job.
        std::lock_guard lock(r.mutex);
        ++r.running;
    }
    auto done = [&r] {
        std::lock_guard lock(r.mutex);
        if (--r.running == 0) r.idle.notify_all();
    };
    try {
        // Detached because the destructor of a jthread would join it and make the caller wait
        // after all.
        std::jthread([work, done] {
            work();
            done();
        }).detach();
    } catch (const std::system_error&) {
        ifNoThread();
        done();
    }
}

}  // namespace

void releaseInBackground(std::unique_ptr<Releasable> what) {
    std::function<void()> before;
    {
        Releases& r = releases();
        std::lock_guard lock(r.mutex);
        // Copied under the lock but called without it, so a hook that blocks does not hold up the
        // counter.
        before = r.beforeEach;
    }
    // Deleted exactly once: by the thread, or here when no thread could be started.
    Releasable* raw = what.release();
    // The lambdas capture a raw pointer because std::function needs a copyable callable, which a
    // captured unique_ptr would rule out.
    runCounted(
        [raw, before] {
            if (before) before();
            delete raw;
        },
        [raw] { delete raw; });
}

void runInBackground(std::function<void()> work) {
    runCounted(work, work);
}

void setBeforeEachRelease(std::function<void()> hook) {
    Releases& r = releases();
    std::lock_guard lock(r.mutex);
    r.beforeEach = std::move(hook);
}

void waitForBackgroundReleases() {
    Releases& r = releases();
    std::unique_lock lock(r.mutex);
    r.idle.wait(lock, [&r] { return r.running == 0; });
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

struct BackgroundSync::State {
    std::mutex mutex;
    std::condition_variable doneChanged;
    bool done = false;
    bool ok = false;
};

BackgroundSync::BackgroundSync(int fd) : state_(std::make_shared<State>()) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        // No flush will run: with done set and ok left false, wait() returns true at once and
        // succeeded() returns false.
        state_->done = true;
        return;
    }
    runInBackground([state = state_, own] {
        const bool ok = ::fsync(own) == 0;
        ::close(own);
        std::lock_guard lock(state->mutex);
        state->ok = ok;
        state->done = true;
        state->doneChanged.notify_all();
    });
}

bool BackgroundSync::wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    const auto done = [this] { return state_->done; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        state_->doneChanged.wait(lock, done);
        return true;
    }
    // A deadline already reached turns the call into a poll that reports the present state without
    // sleeping.
    if (done() || std::chrono::steady_clock::now() >= deadline) return done();
    return state_->doneChanged.wait_until(lock, deadline, done);
}

bool BackgroundSync::succeeded() const {
    std::lock_guard lock(state_->mutex);
    // Also false while the flush is still running, so the answer counts only once wait() has
    // returned true.
    return state_->ok;
}

}  // namespace dedup::detail
