#pragma once

#include "dedup/Background.h"
#include "dedup/Block.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace dedup::detail {

// Reads a file on a thread of its own, one block ahead of the caller. While a run out of core
// writes its files as fast as the disk takes them, one read of the input can wait a good part of
// a second for the disk, and the caller, which must look at its clock every few milliseconds,
// must not wait with it. Blocks are handed over by swapping, so no byte is copied.
class ReadAhead {
public:
    // Reads on from the current position of `fd` (through a descriptor of its own, which shares
    // that position) into blocks of `room` + `blockBytes` bytes, at `room` bytes from their
    // start; with `wholeBlocks`, each filled unless the file ends in it, else as much as one read
    // gives. Throws std::system_error when the thread cannot be started.
    ReadAhead(int fd, std::size_t blockBytes, std::size_t room, bool wholeBlocks);
    // Waits for a read under way: best released in the background.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    enum class Got { Block, Later, Failed };
    // Swaps `block` (empty, or one of the same size) for the next block read, whose `*bytes`
    // bytes start at `room` (0 at the end of the file). Later
    // when it is not read by the deadline; Failed when a read failed or no memory was left for a
    // block.
    Got next(Block& block, std::size_t* bytes, std::chrono::steady_clock::time_point deadline);

private:
    void work(std::stop_token stop);

    Descriptor fd_;
    const std::size_t blockBytes_;
    const std::size_t room_;
    const bool wholeBlocks_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    Block spare_;  // handed back by the caller, to be read into next
    Block ready_;
    std::size_t readyBytes_ = 0;
    bool hasReady_ = false;
    bool failed_ = false;
    std::jthread thread_;
};

}  // namespace dedup::detail
