/*
 * Runs one background thread that reads a descriptor block by block and hands each block to the
 * caller through a single slot guarded by one mutex. The reader fills a block with the lock
 * released, publishes it and then waits until next() empties the slot, so it is never more than
 * one block ahead. A block of 0 bytes marks the end of the file and ends the thread, so the caller
 * must stop calling next() once it gets one.
 */
#include "dedup/ReadAhead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace dedup::detail {

ReadAhead::ReadAhead(int fd, std::size_t blockBytes, std::size_t room, bool wholeBlocks)
    : fd_(::fcntl(fd, F_DUPFD_CLOEXEC, 0)),
      blockBytes_(blockBytes),
      room_(room),
      wholeBlocks_(wholeBlocks) {
    if (fd_.get() < 0) throw std::system_error(errno, std::generic_category());
    // The thread starts last because work() uses the descriptor and sizes at once.
    thread_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

ReadAhead::~ReadAhead() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

ReadAhead::Got ReadAhead::next(Block& block, std::size_t* bytes,
                               std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const auto there = [this] { return hasReady_ || failed_; };
    if (deadline == std::chrono::steady_clock::time_point::max())
        changed_.wait(lock, there);
    else if (!changed_.wait_until(lock, deadline, there))
        return Got::Later;
    // failed_ is never cleared, so every later call returns Failed too.
    if (!hasReady_) return Got::Failed;
    // The caller's old block becomes the next read buffer, so two blocks alternate once both are
    // allocated.
    spare_ = std::exchange(block, std::move(ready_));
    *bytes = readyBytes_;
    hasReady_ = false;
    changed_.notify_all();
    return Got::Block;
}

void ReadAhead::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [this] { return !hasReady_; });
        if (stop.stop_requested()) return;
        Block block = std::move(spare_);
        lock.unlock();
        bool ok = true;
        std::size_t n = 0;
        try {
            if (!block.data()) block = Block(room_ + blockBytes_, Block::Access::Sequential);
            while (n < blockBytes_ && (wholeBlocks_ || n == 0)) {
                const ssize_t got = ::read(fd_.get(), block.data() + room_ + n, blockBytes_ - n);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    // End of file keeps the bytes gathered so far: reads of 5 and then 0 publish 5
                    // bytes, and the next round publishes 0. An error drops them.
                    ok = got == 0;
                    break;
                }
                n += static_cast<std::size_t>(got);
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        lock.lock();
        if (!ok) {
            failed_ = true;
            changed_.notify_all();
            return;
        }
        ready_ = std::move(block);
        readyBytes_ = n;
        hasReady_ = true;
        changed_.notify_all();
        if (n == 0) return;
    }
}

}  // namespace dedup::detail
