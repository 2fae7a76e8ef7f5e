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

void releaseInBackground(std::unique_ptr<Releasable> what) {
    Releases& r = releases();
    std::function<void()> before;
    {
        std::lock_guard lock(r.mutex);
        ++r.running;
        before = r.beforeEach;
    }
    auto done = [&r] {
        std::lock_guard lock(r.mutex);
        if (--r.running == 0) r.idle.notify_all();
    };
    Releasable* raw = what.release();
    try {
        std::jthread([raw, done, before] {
            if (before) before();
            delete raw;
            done();
        }).detach();
    } catch (const std::system_error&) {
        delete raw;
        done();
    }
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
        state_->done = true;
        return;
    }
    auto work = [state = state_, own] {
        const bool ok = ::fsync(own) == 0;
        ::close(own);
        std::lock_guard lock(state->mutex);
        state->ok = ok;
        state->done = true;
        state->doneChanged.notify_all();
    };
    try {
        std::jthread(work).detach();
    } catch (const std::system_error&) {
        work();
    }
}

bool BackgroundSync::wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    const auto done = [this] { return state_->done; };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
        state_->doneChanged.wait(lock, done);
        return true;
    }
    if (done() || std::chrono::steady_clock::now() >= deadline) return done();
    return state_->doneChanged.wait_until(lock, deadline, done);
}

bool BackgroundSync::succeeded() const {
    std::lock_guard lock(state_->mutex);
    return state_->ok;
}

}  // namespace dedup::detail
