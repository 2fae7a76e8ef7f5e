#include "dedup/detail/parallel/ParallelRun.h"

#include "dedup/detail/LineHash.h"
#include "dedup/detail/RemovedLines.h"
#include "dedup/detail/ResultSink.h"
#include "dedup/detail/RunStop.h"
#include "dedup/detail/WorkerPool.h"

#include <algorithm>
#include <deque>
#include <new>
#include <optional>
#include <string_view>

namespace dedup::detail::parallel {
namespace {

// The committed kept lines go to the result file in runs of adjacent regions of about this size,
// the progress told after each.
constexpr std::size_t kWriteRun = std::size_t(8) << 20;

std::uint64_t bodyOf(const Segment& in) {
    return in.end > in.bodyStart ? in.end - in.bodyStart : 0;
}

std::uint64_t bodyOf(const std::vector<Segment>& inputs) {
    std::uint64_t body = 0;
    for (const Segment& in : inputs) body += bodyOf(in);
    return body;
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
    g.shards = std::clamp(s.threads, 1u, kMaxShards);
    g.loneCr = s.rules.loneCr;
    const std::uint64_t body = bodyOf(s.inputs);
    // Whole units, at most 2 MiB (so the lines that end in a chunk always fit one region), and
    // few enough chunks for the places' bits, each input's last one counted whole.
    std::size_t chunk = std::clamp<std::size_t>(s.chunkBytes, 2, std::size_t(2) << 20);
    chunk = std::max<std::size_t>(
        chunk, static_cast<std::size_t>(body / (kMaxInputChunks - s.inputs.size()) + 1));
    g.chunk = chunk + chunk % 2;
    // An empty input has no chunk; it keeps its place among the inputs.
    for (Segment in : s.inputs) {
        in.firstChunk = g.chunks;
        g.chunks += (bodyOf(in) + g.chunk - 1) / g.chunk;
        g.inputs.push_back(in);
    }
    return g;
}

bool fitsTheWorkers(std::size_t inputs) {
    return inputs < kMaxInputChunks / 2;
}

ParallelRun::ParallelRun(const Setup& setup, WorkerPool& pool, std::stop_token stop)
    : setup_(setup),
      pool_(pool),
      stop_(std::move(stop)),
      break_(setup.rules.lineBreak()),
      limit_(setup.rules.form, *setup.rules.counter),
      geometry_(geometryOf(setup)),
      layout_(geometry_.chunks, geometry_.shards, break_, setup.seen, setup.removed != nullptr),
      commits_(setup.budget, setup.seen ? setup.seen->bytes : 0, setup.seen ? setup.seen->lines : 0,
               setup.rules.form, geometry_, break_.size),
      scheduler_(geometry_.chunks, windowFor(setup.threads), geometry_.shards,
                 scanMostFor(geometry_, unitBytes(setup.rules.form)), layout_, commits_) {
    shards_.reserve(geometry_.shards);
    const std::size_t firstCapacity =
        ShardTable::firstCapacityFor(bodyOf(setup.inputs), geometry_.shards);
    for (unsigned s = 0; s < geometry_.shards; ++s) shards_.emplace_back(s, firstCapacity);
    if (setup.seen) seedShards();
}

// Each shard takes the exclude lists' lines of its hashes, named by their places in the regions
// after the result's.
void ParallelRun::seedShards() {
    std::optional<LineKey> key;
    if (setup_.rules.keyed())
        key.emplace(setup_.rules.key, setup_.rules.form, *setup_.rules.decoder);
    std::vector<std::vector<ShardTable::Seen>> seen(shards_.size());
    const std::vector<Chunk>& chunks = setup_.seen->chunks;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        stopPoint(stop_);
        const char* const data = chunks[c].block.data();
        for (std::size_t at = 0; at < chunks[c].used;) {
            const std::string_view line = break_.lineAt(data + at, chunks[c].used - at);
            const std::string_view k = key ? key->key(line) : line;
            const std::uint64_t h = lineHash(k.data(), k.size());
            seen[shardOfHash(h, geometry_.shards)].push_back(
                {h & kHashMask, (layout_.seenRegion(c) << kOffsetBits) | at});
            at += line.size() + break_.size;
        }
    }
    for (std::size_t s = 0; s < shards_.size(); ++s) shards_[s].seed(seen[s]);
}

const Counts& ParallelRun::counts() const {
    if (commits_.cut()) return commits_.cutCounts();
    return commits_.running();
}

LineFilter::Status ParallelRun::finalStatus() {
    const std::uint64_t end = scheduler_.endChunk();
    if (end) {
        const ChunkWork& last = scheduler_.slotOf(end - 1);
        if (last.seq == end - 1 && last.tooLong) {
            failedInput_ = last.input;
            return LineFilter::Status::LineTooLong;
        }
    }
    return LineFilter::Status::Finished;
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
        writeRemoved();
        for (const Counts& counts : after) progress(counts);
        written = upTo;
        if (over) break;
    }
    join.now();
    if (scheduler_.failure() != LineFilter::Status::More) return scheduler_.failure();
    // The cut chunk's removed lines before the cut.
    writeRemoved();
    if (commits_.cut()) {
        if (sink && !sinkFailed_) writeHead(*sink);
        layout_.trimTo(commits_.headEnd(), commits_.cutCounts().keptLines);
        return LineFilter::Status::More;
    }
    layout_.result().lines = commits_.running().keptLines;
    return finalStatus();
}

void ParallelRun::writeRemoved() {
    if (!setup_.removed) return;
    std::deque<RemovedPiece> pieces;
    {
        std::lock_guard lock(mutex_);
        pieces.swap(commits_.removed());
    }
    for (const RemovedPiece& piece : pieces)
        setup_.removed->addBytes(std::string_view(piece.bytes.data(), piece.size), piece.lines);
}

// A result file that cannot be written leaves the result in memory; a stream that cannot fails
// the run.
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
        if (sink.isStream()) throw;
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
        if (sink.isStream()) throw;
        sinkFailed_ = true;
    }
}

ResultBytes ParallelRun::take() {
    ResultBytes out = std::move(layout_.result());
    layout_.result() = ResultBytes{};
    return out;
}

void ParallelRun::work() {
    // Each worker makes keys with a key of its own.
    std::optional<LineKey> key;
    if (setup_.rules.keyed())
        key.emplace(setup_.rules.key, setup_.rules.form, *setup_.rules.decoder);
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
            runTask(t, key ? &*key : nullptr);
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
            if (scheduler_.failure() == LineFilter::Status::More && t.kind == Scheduler::Kind::Scan)
                failedInput_ = geometry_.inputs.empty() ? 0 : geometry_.inputOf(t.seq);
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

void ParallelRun::runTask(const Scheduler::Task& t, LineKey* key) {
    switch (t.kind) {
        case Scheduler::Kind::Scan:
            scanChunk(geometry_, limit_, setup_.rules.form, key, scheduler_.slotOf(t.seq), t.seq,
                      stop_);
            break;
        case Scheduler::Kind::Decide: {
            ShardTable& shard = shards_[t.shard];
            const KeptLines kept{scheduler_.inFlight(), layout_.refs(), break_};
            // The chunks below patchTo are gathered and those below decideTo scanned, so their
            // slots stay as they are while this shard works on them.
            for (std::uint64_t c = t.patchFrom; c < t.patchTo; ++c)
                shard.patch(scheduler_.slotOf(c));
            for (std::uint64_t c = t.decideFrom; c < t.decideTo; ++c)
                shard.decide(scheduler_.slotOf(c), scheduler_.inFlight(), kept, key);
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
