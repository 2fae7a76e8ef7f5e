#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace dedup::detail {

// Something whose release may take a while: a run's thread, which may be blocked in a slow read
// or flush, its memory, which the system takes back page by page, and its files, whose disk
// space a close gives back.
struct Releasable {
    virtual ~Releasable() = default;
};

template <typename... Parts>
struct ReleasableParts : Releasable {
    explicit ReleasableParts(Parts&&... p) : parts(std::move(p)...) {}
    std::tuple<Parts...> parts;
};

// The one owner of what abandoned runs leave: a thread of its own joins and frees them in turn,
// so that nobody else waits for them, and ends once nothing is left. The process may end with it
// still at work.
class Reaper {
public:
    static Reaper& instance();
    // Frees what is left, then joins its thread.
    ~Reaper();

    void adopt(std::unique_ptr<Releasable> what);
    template <typename... Parts>
    void adopt(Parts&&... parts) {
        adopt(std::unique_ptr<Releasable>(
            new ReleasableParts<std::decay_t<Parts>...>(std::move(parts)...)));
    }
    // Waits until everything adopted so far is freed and its thread has ended.
    void waitUntilIdle();

private:
    Reaper() = default;
    void work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Releasable>> queue_;
    bool running_ = false;
    std::jthread thread_;
};

}  // namespace dedup::detail
