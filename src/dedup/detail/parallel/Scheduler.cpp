#include "dedup/detail/parallel/Scheduler.h"

#include <algorithm>

namespace dedup::detail::parallel {
namespace {

// Chunks one shard task decides at most, so the other shards' chunks are gathered in time.
constexpr std::size_t kDecideBatch = 4;
// The memory of the chunks in flight (their bytes and line lists) stays below this. A chunk being
// read counts as what the last one took, at first as the most a chunk can take, so a run of short
// lines keeps fewer chunks in flight.
constexpr std::size_t kInFlightBytes = std::size_t(40) << 20;

}  // namespace

Scheduler::Scheduler(std::uint64_t chunks, std::size_t window, unsigned shards,
                     std::size_t scanMost, ResultLayout& layout, Commits& commits)
    : window_(window),
      shards_(shards),
      scanMost_(scanMost),
      layout_(layout),
      commits_(commits),
      inFlight_(window),
      ring_(window),
      shardState_(shards),
      scanReserve_(scanMost),
      endChunk_(chunks) {
    for (unsigned i = 0; i < window; ++i) {
        inFlight_[i].id = i;
        inFlight_[i].entries.resize(shards);
        inFlight_[i].keys.resize(shards);
        inFlight_[i].kept.resize(shards);
        freeSlots_.push_back(static_cast<unsigned>(window - 1 - i));
    }
}

void Scheduler::fail(LineFilter::Status status) {
    if (failure_ == LineFilter::Status::More && !commits_.cut()) failure_ = status;
}

Scheduler::Task Scheduler::pick() const {
    Task t;
    if (over()) return t;
    // A gather first: it frees memory and lets the counts move on.
    for (std::uint64_t c = firstUngathered_; c < endChunk_ && c < nextScan_; ++c) {
        const ChunkWork& cw = slotOf(c);
        if (cw.state == ChunkWork::State::Scanned && cw.decided == shards_) {
            t.kind = Kind::Gather;
            t.seq = c;
            return t;
        }
        if (cw.state != ChunkWork::State::Gathered && cw.state != ChunkWork::State::Gathering)
            break;
    }
    // Then the shard furthest behind that has something to do.
    const bool canScan = scanAdmitted();
    std::uint64_t best = ~std::uint64_t(0);
    for (unsigned s = 0; s < shards_; ++s) {
        const ShardState& sh = shardState_[s];
        if (sh.busy) continue;
        std::uint64_t patchTo = sh.nextPatch;
        while (patchTo < sh.nextDecide && slotOf(patchTo).state == ChunkWork::State::Gathered)
            ++patchTo;
        std::uint64_t decideTo = sh.nextDecide;
        while (decideTo < endChunk_ && decideTo < nextScan_ &&
               decideTo < sh.nextDecide + kDecideBatch &&
               slotOf(decideTo).state == ChunkWork::State::Scanned)
            ++decideTo;
        if (patchTo == sh.nextPatch && decideTo == sh.nextDecide) continue;
        // A patch alone is worth a task only when a read waits for memory.
        if (decideTo == sh.nextDecide && (canScan || nextScan_ == endChunk_)) continue;
        if (sh.nextDecide < best) {
            best = sh.nextDecide;
            t.kind = Kind::Decide;
            t.shard = s;
            t.patchFrom = sh.nextPatch;
            t.patchTo = patchTo;
            t.decideFrom = sh.nextDecide;
            t.decideTo = decideTo;
        }
    }
    if (t.kind != Kind::None) return t;
    if (canScan) {
        t.kind = Kind::Scan;
        t.seq = nextScan_;
    }
    return t;
}

// The next chunk may be read: a slot is free and the memory allows it. With nothing in flight it
// always may, so a run never waits for itself.
bool Scheduler::scanAdmitted() const {
    if (nextScan_ >= endChunk_ || freeSlots_.empty()) return false;
    const ChunkWork& cw = inFlight_[freeSlots_.back()];
    return !busySlots_ ||
           resident_ - cw.resident + std::max(cw.resident, scanReserve_) <= kInFlightBytes;
}

void Scheduler::claim(const Task& t) {
    switch (t.kind) {
        case Kind::Scan: {
            // The slot used last: its memory is the one most likely still in use.
            ring_[t.seq % window_] = freeSlots_.back();
            freeSlots_.pop_back();
            ChunkWork& cw = slotOf(t.seq);
            cw.state = ChunkWork::State::Scanning;
            cw.seq = t.seq;
            cw.decided = cw.patched = 0;
            cw.committed = false;
            const std::size_t reserved = std::max(cw.resident, scanReserve_);
            resident_ += reserved - cw.resident;
            cw.resident = reserved;
            ++busySlots_;
            ++nextScan_;
            break;
        }
        case Kind::Decide:
            shardState_[t.shard].busy = true;
            break;
        case Kind::Gather:
            layout_.place(slotOf(t.seq));
            slotOf(t.seq).state = ChunkWork::State::Gathering;
            break;
        case Kind::None:
            break;
    }
}

unsigned Scheduler::complete(const Task& t, std::vector<unsigned>& released) {
    switch (t.kind) {
        case Kind::Scan: {
            ChunkWork& cw = slotOf(t.seq);
            cw.state = ChunkWork::State::Scanned;
            const std::size_t now = cw.residentBytes();
            resident_ = resident_ - cw.resident + now;
            cw.resident = now;
            // What the next chunk may need: about what this one holds (its lists' capacity has
            // room to spare), falling from the most a chunk can take.
            scanReserve_ = std::min(scanMost_, std::max(now, scanReserve_ / 2));
            if (cw.tooLong && t.seq < endChunk_) endChunk_ = t.seq + 1;
            return shards_ + 1;
        }
        case Kind::Decide: {
            ShardState& sh = shardState_[t.shard];
            unsigned more = 1;
            for (std::uint64_t c = sh.nextPatch; c < t.patchTo; ++c) {
                ChunkWork& cw = slotOf(c);
                if (++cw.patched == shards_) {
                    cw.state = ChunkWork::State::Free;
                    freeSlots_.push_back(cw.id);
                    --busySlots_;
                    ++more;
                    // Denser chunks than foreseen: this slot's memory goes back.
                    if (resident_ > kInFlightBytes) {
                        resident_ -= cw.resident;
                        cw.resident = 0;
                        released.push_back(cw.id);
                    }
                }
            }
            for (std::uint64_t c = sh.nextDecide; c < t.decideTo; ++c)
                if (++slotOf(c).decided == shards_) ++more;
            sh.nextPatch = t.patchTo;
            sh.nextDecide = t.decideTo;
            sh.busy = false;
            return more;
        }
        case Kind::Gather: {
            slotOf(t.seq).state = ChunkWork::State::Gathered;
            while (firstUngathered_ < endChunk_ &&
                   slotOf(firstUngathered_).state == ChunkWork::State::Gathered &&
                   slotOf(firstUngathered_).seq == firstUngathered_)
                ++firstUngathered_;
            commitInOrder();
            return shards_;
        }
        case Kind::None:
            break;
    }
    return 0;
}

void Scheduler::commitInOrder() {
    while (committed_ < endChunk_) {
        ChunkWork& cw = slotOf(committed_);
        if (cw.seq != committed_ || cw.state != ChunkWork::State::Gathered || cw.committed) break;
        if (!commits_.commit(cw)) {
            // The cut: the run ends inside this chunk.
            endChunk_ = committed_;
            break;
        }
        cw.committed = true;
        ++committed_;
    }
}

}  // namespace dedup::detail::parallel
