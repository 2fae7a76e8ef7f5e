#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace dedup::detail {

// Something whose release may take a while: memory and the files of a run out of core, which the
// system takes back page by page.
struct Releasable {
    virtual ~Releasable() = default;
};

template <typename... Parts>
struct ReleasableParts : Releasable {
    explicit ReleasableParts(Parts&&... p) : parts(std::move(p)...) {}
    std::tuple<Parts...> parts;
};

// Releases `what` on a thread of its own, so that the caller (an abort, the end of a phase) does
// not wait for it; at once when no thread can be started.
void releaseInBackground(std::unique_ptr<Releasable> what);

template <typename... Parts>
void releaseInBackground(Parts&&... parts) {
    releaseInBackground(std::unique_ptr<Releasable>(
        new ReleasableParts<std::decay_t<Parts>...>(std::move(parts)...)));
}

// Runs `work` on a thread of its own; at once when no thread can be started.
void runInBackground(std::function<void()> work);

// Waits until everything handed to releaseInBackground() is released, and everything handed to
// runInBackground() is done.
void waitForBackgroundReleases();
// For tests: runs `hook` on the releasing thread before every release (tests hold releases with
// it, to see that a caller gave its files away rather than closing them itself).
void setBeforeEachRelease(std::function<void()> hook);

// An open file descriptor, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Flushes a file to disk on a thread of its own: the flush cannot be cut short and can take a
// good part of a second, which the window must not wait for. The thread works on a descriptor of
// its own, so the file may be closed or removed before it is done.
class BackgroundSync {
public:
    // False from succeeded() when the file cannot be flushed at all.
    explicit BackgroundSync(int fd);
    // Waits until the deadline at most; true once the flush is done.
    bool wait(std::chrono::steady_clock::time_point deadline);
    bool succeeded() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace dedup::detail
