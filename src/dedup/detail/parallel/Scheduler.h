#pragma once

#include "dedup/LineFilter.h"
#include "dedup/detail/parallel/ChunkWork.h"
#include "dedup/detail/parallel/Commits.h"
#include "dedup/detail/parallel/ResultLayout.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dedup::detail::parallel {

// The order of the work on the chunks in flight, all of it under the run's lock: which chunk a
// worker reads next, which shard decides which chunks, which chunk is gathered, and the commits
// in input order. A chunk goes Free -> Scanning -> Scanned (read and split) -> decided by every
// shard -> Gathering -> Gathered (committed in order) -> patched by every shard -> Free.
class Scheduler {
public:
    enum class Kind { None, Scan, Decide, Gather };
    struct Task {
        Kind kind = Kind::None;
        std::uint64_t seq = 0;        // Scan, Gather
        unsigned shard = 0;           // Decide
        std::uint64_t patchFrom = 0;  // Decide: patch the chunks [patchFrom, patchTo) first
        std::uint64_t patchTo = 0;
        std::uint64_t decideFrom = 0;  // Decide: then decide the chunks [decideFrom, decideTo)
        std::uint64_t decideTo = 0;
    };

    Scheduler(std::uint64_t chunks, std::size_t window, unsigned shards, std::size_t scanMost,
              ResultLayout& layout, Commits& commits);

    // The chunks in flight are consecutive, at most one window of them, so the ring names the
    // slot of each.
    ChunkWork& slotOf(std::uint64_t seq) { return inFlight_[ring_[seq % window_]]; }
    const ChunkWork& slotOf(std::uint64_t seq) const { return inFlight_[ring_[seq % window_]]; }
    std::vector<ChunkWork>& inFlight() { return inFlight_; }

    // The run is over: it failed, or every chunk that belongs to it is committed.
    bool over() const { return failure_ != LineFilter::Status::More || committed_ == endChunk_; }
    LineFilter::Status failure() const { return failure_; }
    // The first failure stands; a chunk past the cut is for the single pass to read again.
    void fail(LineFilter::Status status);
    std::uint64_t committed() const { return committed_; }
    std::uint64_t endChunk() const { return endChunk_; }

    Task pick() const;
    // Throws std::bad_alloc.
    void claim(const Task& t);
    // Returns how many new tasks may have become runnable; `released` gets the slots whose
    // memory goes back, to be freed by the caller still under the lock.
    unsigned complete(const Task& t, std::vector<unsigned>& released);

private:
    struct ShardState {
        std::uint64_t nextDecide = 0;  // chunks below were decided
        std::uint64_t nextPatch = 0;   // chunks below have their places in the table
        bool busy = false;
    };

    bool scanAdmitted() const;
    void commitInOrder();

    const std::size_t window_;
    const unsigned shards_;
    const std::size_t scanMost_;
    ResultLayout& layout_;
    Commits& commits_;
    std::vector<ChunkWork> inFlight_;
    // The slot of chunk seq at seq % window, written when the chunk is claimed.
    std::vector<unsigned> ring_;
    std::vector<unsigned> freeSlots_;  // the last freed on top
    std::vector<ShardState> shardState_;
    std::size_t scanReserve_;
    std::uint64_t nextScan_ = 0;
    std::uint64_t firstUngathered_ = 0;
    std::uint64_t committed_ = 0;
    std::uint64_t endChunk_;  // chunks below belong to the run; a too-long line shortens it
    LineFilter::Status failure_ = LineFilter::Status::More;
    std::size_t resident_ = 0;  // of all slots
    std::size_t busySlots_ = 0;
};

}  // namespace dedup::detail::parallel
