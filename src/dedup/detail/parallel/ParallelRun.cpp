#include "dedup/detail/parallel/ParallelRun.h"

#include "dedup/detail/ResultSink.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/WorkerPool.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace dedup::detail::parallel {
namespace {

// The committed kept lines go to the result file in runs of adjacent regions of about this size,
// the progress told after each.
constexpr std::size_t kWriteRun = std::size_t(8) << 20;

std::uint64_t chunkCount(const ChunkGeometry& g) {
    const std::uint64_t body = g.end > g.bodyStart ? g.end - g.bodyStart : 0;
    return (body + g.chunk - 1) / g.chunk;
}

std::size_t windowFor(unsigned threads) {
    static_assert(64 <= kMaxWindow);
    return std::clamp<std::size_t>(2 * threads + 2, 8, 64);
}

// A chunk's bytes and, at one line for every unit pair, its line lists at up to twice their
// size.
std::size_t scanMostFor(const ChunkGeometry& g, std::size_t unit) {
    return g.chunk + kOverlap + g.chunk / unit * (sizeof(Entry) + 1);
}

}  // namespace

ChunkGeometry geometryOf(const Setup& s) {
    ChunkGeometry g;
    g.bodyStart = s.bodyStart;
    g.end = s.end;
    g.shards = std::clamp(s.threads, 1u, kMaxShards);
    const std::uint64_t body = s.end > s.bodyStart ? s.end - s.bodyStart : 0;
    // Whole units, at most 2 MiB (so the lines that end in a chunk always fit one region), and
    // few enough chunks for the places' bits.
    std::size_t chunk = std::clamp<std::size_t>(s.chunkBytes, 2, std::size_t(2) << 20);
    chunk = std::max<std::size_t>(chunk, static_cast<std::size_t>(body / kMaxInputChunks + 1));
    g.chunk = chunk + chunk % 2;
    return g;
}

ParallelRun::ParallelRun(const Setup& setup, WorkerPool& pool, std::stop_token stop)
    : setup_(setup),
      pool_(pool),
      stop_(std::move(stop)),
      break_(lineBreakBytes(setup.form)),
      limit_(setup.form, *setup.counter),
      geometry_(geometryOf(setup)),
      layout_(chunkCount(geometry_), geometry_.shards, break_),
      commits_(setup.budget, setup.form, setup.end, break_.size),
      scheduler_(chunkCount(geometry_), windowFor(setup.threads), geometry_.shards,
                 scanMostFor(geometry_, unitBytes(setup.form)), layout_, commits_) {
    shards_.reserve(geometry_.shards);
    const std::size_t firstCapacity = ShardTable::firstCapacityFor(
        setup.end > setup.bodyStart ? setup.end - setup.bodyStart : 0, geometry_.shards);
    for (unsigned s = 0; s < geometry_.shards; ++s) shards_.emplace_back(s, firstCapacity);
}

const Counts& ParallelRun::counts() const {
    if (commits_.cut()) return commits_.cutCounts();
    return commits_.running();
}

LineFilter::Status ParallelRun::finalStatus() const {
    const std::uint64_t end = scheduler_.endChunk();
    if (end) {
        const ChunkWork& last = scheduler_.slotOf(end - 1);
        if (last.seq == end - 1 && last.tooLong) return LineFilter::Status::LineTooLong;
    }
    return commits_.running().keptLines ? LineFilter::Status::Finished
                                        : LineFilter::Status::NoKeptLine;
}

LineFilter::Status ParallelRun::run(ResultSink* sink,
                                    const std::function<void(const Counts&)>& progress) {
    const unsigned workers = pool_.start(setup_.threads);
    // The workers stop and are waited for however this ends, and before the result is touched:
    // a gather claimed before the end may still be copying into it.
    struct Join {
        ParallelRun& run;
        void now() {
            {
                std::lock_guard lock(run.mutex_);
                run.stopping_ = true;
            }
            run.workAvailable_.notify_all();
            run.pool_.wait();
        }
        ~Join() { now(); }
    } join{*this};
    for (unsigned i = 0; i < workers; ++i) pool_.async([this] { work(); });

    std::uint64_t written = 0;
    for (;;) {
        std::unique_lock lock(mutex_);
        if (!committedMore_.wait(
                lock, stop_, [&] { return scheduler_.over() || scheduler_.committed() > written; }))
            throw RunStopped();
        const std::uint64_t upTo = scheduler_.committed();
        const bool over = scheduler_.over();
        // The counts after each chunk, in order; those of the last come with the outcome.
        const std::vector<Counts> after(
            commits_.after().begin() + static_cast<std::ptrdiff_t>(written),
            commits_.after().begin() + static_cast<std::ptrdiff_t>(upTo) -
                (over && upTo > written ? 1 : 0));
        lock.unlock();
        if (sink && !sinkFailed_) writeRegions(*sink, written, upTo);
        for (const Counts& counts : after) progress(counts);
        written = upTo;
        if (over) break;
    }
    join.now();
    if (scheduler_.failure() != LineFilter::Status::More) return scheduler_.failure();
    if (commits_.cut()) {
        if (sink && !sinkFailed_) writeHead(*sink);
        layout_.trimTo(commits_.headEnd(), commits_.cutCounts().keptLines);
        return LineFilter::Status::More;
    }
    layout_.result().lines = commits_.running().keptLines;
    return finalStatus();
}

void ParallelRun::writeRegions(ResultSink& sink, std::uint64_t from, std::uint64_t to) {
    const auto& refs = layout_.refs();
    const char* run = nullptr;
    std::size_t runSize = 0;
    try {
        for (std::uint64_t r = 2 * from; r < 2 * to; ++r) {
            if (!refs[r].used) continue;
            if (run && run + runSize == refs[r].data && runSize < kWriteRun) {
                runSize += refs[r].used;
                continue;
            }
            if (runSize) sink.write(std::string_view(run, runSize));
            run = refs[r].data;
            runSize = refs[r].used;
        }
        if (runSize) sink.write(std::string_view(run, runSize));
    } catch (const platform::FileError&) {
        sinkFailed_ = true;
    }
}

// The kept lines of the cut chunk up to the one that passed the budget.
void ParallelRun::writeHead(ResultSink& sink) {
    const ResultRef* r = &layout_.refs()[2 * scheduler_.committed()];
    const char* headEnd = commits_.headEnd();
    try {
        for (int p = 0; p < 2; ++p) {
            if (!r[p].used) continue;
            if (headEnd >= r[p].data && headEnd <= r[p].data + r[p].used) {
                sink.write(
                    std::string_view(r[p].data, static_cast<std::size_t>(headEnd - r[p].data)));
                return;
            }
            sink.write(std::string_view(r[p].data, r[p].used));
        }
    } catch (const platform::FileError&) {
        sinkFailed_ = true;
    }
}

ResultBytes ParallelRun::take() {
    ResultBytes out = std::move(layout_.result());
    layout_.result() = ResultBytes{};
    return out;
}

void ParallelRun::work() {
    std::unique_lock lock(mutex_);
    const auto quit = [this] { return stopping_ || stop_.stop_requested() || scheduler_.over(); };
    auto tellAll = [this] {
        workAvailable_.notify_all();
        committedMore_.notify_all();
    };
    for (;;) {
        if (quit()) return;
        const Scheduler::Task t = scheduler_.pick();
        if (t.kind == Scheduler::Kind::None) {
            ++idle_;
            workAvailable_.wait(lock, stop_, [&] {
                return quit() || scheduler_.pick().kind != Scheduler::Kind::None;
            });
            --idle_;
            continue;
        }
        try {
            scheduler_.claim(t);
        } catch (const std::bad_alloc&) {
            scheduler_.fail(LineFilter::Status::OutOfMemory);
            tellAll();
            return;
        }
        lock.unlock();
        LineFilter::Status failed = LineFilter::Status::More;
        try {
            runTask(t);
        } catch (const RunStopped&) {
            lock.lock();
            tellAll();
            return;
        } catch (const platform::FileError&) {
            failed = LineFilter::Status::ReadError;
        } catch (const std::bad_alloc&) {
            failed = LineFilter::Status::OutOfMemory;
        }
        lock.lock();
        if (failed != LineFilter::Status::More) {
            scheduler_.fail(failed);
            tellAll();
            return;
        }
        std::vector<unsigned> released;
        const unsigned more = scheduler_.complete(t, released);
        if (scheduler_.over()) {
            tellAll();
            return;
        }
        if (t.kind == Scheduler::Kind::Gather) committedMore_.notify_all();
        // This worker takes one of the new tasks itself.
        for (unsigned i = 1; i < more && i <= idle_; ++i) workAvailable_.notify_one();
        // Taken again only after this, under the lock: a free slot is in no one's hands.
        for (unsigned id : released) scheduler_.inFlight()[id].releaseMemory();
    }
}

void ParallelRun::runTask(const Scheduler::Task& t) {
    switch (t.kind) {
        case Scheduler::Kind::Scan:
            scanChunk(*setup_.input, geometry_, limit_, setup_.form, scheduler_.slotOf(t.seq),
                      t.seq, stop_);
            break;
        case Scheduler::Kind::Decide: {
            ShardTable& shard = shards_[t.shard];
            const KeptLines kept{scheduler_.inFlight(), layout_.refs(), break_};
            // The chunks below patchTo are gathered and those below decideTo scanned, so their
            // slots stay as they are while this shard works on them.
            for (std::uint64_t c = t.patchFrom; c < t.patchTo; ++c)
                shard.patch(scheduler_.slotOf(c));
            for (std::uint64_t c = t.decideFrom; c < t.decideTo; ++c)
                shard.decide(scheduler_.slotOf(c), scheduler_.inFlight(), kept);
            break;
        }
        case Scheduler::Kind::Gather:
            layout_.gather(scheduler_.slotOf(t.seq));
            break;
        case Scheduler::Kind::None:
            break;
    }
}

}  // namespace dedup::detail::parallel
