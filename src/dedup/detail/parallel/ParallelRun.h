#pragma once

#include "dedup/LineFilter.h"
#include "dedup/TextForm.h"
#include "dedup/detail/LineForms.h"
#include "dedup/detail/LineRules.h"
#include "dedup/detail/ResultBytes.h"
#include "dedup/detail/TableSlot.h"
#include "dedup/detail/parallel/ChunkScan.h"
#include "dedup/detail/parallel/Commits.h"
#include "dedup/detail/parallel/ResultLayout.h"
#include "dedup/detail/parallel/Scheduler.h"
#include "dedup/detail/parallel/ShardTable.h"
#include "platform/CharCounter.h"
#include "platform/Files.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

namespace dedup::detail {
class RemovedLines;
class ResultSink;
class WorkerPool;
}  // namespace dedup::detail

namespace dedup::detail::parallel {

// Chunks of the input a run reads and splits at a time, unless the run's read block is smaller.
inline constexpr std::size_t kChunkBytes = std::size_t(512) << 10;
// With the default read block, smaller files stay with the single pass: there, starting the
// workers and sharing the work costs about what the other cores save.
inline constexpr std::uint64_t kLeastBytes = std::uint64_t(32) << 20;

struct Setup {
    // The inputs in order, each with its file, read with positioned reads only, where its body
    // starts (after the byte-order mark) and ends (its whole units when the run started).
    std::vector<Segment> inputs;
    LineRules rules;
    unsigned threads = 2;
    std::size_t chunkBytes = kChunkBytes;
    std::uint64_t budget = ~std::uint64_t(0);  // bytes, as LineFilter::setMemoryBudget
    // The exclude lists' lines (each followed by the line break, all of them distinct), seen
    // before the first input line; they must stay as they are during the run.
    const ResultBytes* seen = nullptr;
    // Where the removed lines go, in order, or nowhere.
    RemovedLines* removed = nullptr;
};

// The filter on several cores. The pool's workers read fixed-size chunks of the inputs, split
// them into lines and hash the lines (their keys, with the options of a key), all in parallel and
// in any order. The membership decision
// is sharded by hash: each shard owns a table and decides its lines chunk by chunk in input
// order, so the first occurrence of every line wins exactly as in one pass. A chunk whose lines
// every shard has decided is gathered: its kept lines are copied, in input order, into its
// region of the result, and the chunk is committed in chunk order. The result bytes are the same
// as the single pass's, byte for byte, and the counts after each committed chunk are the exact
// counts of a prefix of the input's lines.
//
// With a memory budget the run stops at the first kept line that passes it, as the single pass
// would: the result so far is the head of a run out of core, and the rest of the input, from the
// start of the next line on, is left to the single pass.
class ParallelRun {
public:
    ParallelRun(const Setup& setup, WorkerPool& pool, std::stop_token stop);
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    // Runs the workers to the end of the inputs or to the cut. Meanwhile the run's thread writes
    // the committed kept lines, in order, into `sink` (when there is one and it takes them), the
    // removed lines to the setup's, and tells `progress` the counts. Returns the outcome as the
    // single pass would (Finished however many lines were kept); More after the cut, where the
    // counts are those up to the line that passed the budget and the result written to `sink`
    // ends with it. Throws RunStopped; platform::FileError when the removed lines or a stream
    // sink cannot be written.
    LineFilter::Status run(ResultSink* sink, const std::function<void(const Counts&)>& progress);
    // The input that had a line too long, or could not be read.
    std::size_t failedInput() const { return failedInput_; }
    // A write into the sink failed: the result is in memory only.
    bool sinkFailed() const { return sinkFailed_; }
    // After the cut: where the inputs go on.
    std::size_t resumeInput() const { return commits_.resumeInput(); }
    std::uint64_t resumeAt() const { return commits_.resumeAt(); }
    const Counts& counts() const;
    // After Finished, or after the cut (the head): the kept lines in order.
    ResultBytes take();

private:
    void work();
    void runTask(const Scheduler::Task& t, LineKey* key);
    void seedShards();
    void writeRegions(ResultSink& sink, std::uint64_t from, std::uint64_t to);
    void writeRemoved();
    void writeHead(ResultSink& sink);
    LineFilter::Status finalStatus();

    const Setup setup_;
    WorkerPool& pool_;
    const std::stop_token stop_;
    const KeptBreak break_;
    const LineLimit limit_;
    ChunkGeometry geometry_;
    std::vector<ShardTable> shards_;
    ResultLayout layout_;
    Commits commits_;
    Scheduler scheduler_;

    std::mutex mutex_;
    std::condition_variable_any workAvailable_;
    std::condition_variable_any committedMore_;
    unsigned idle_ = 0;      // under the lock
    bool stopping_ = false;  // under the lock
    bool sinkFailed_ = false;
    std::size_t failedInput_ = 0;  // under the lock
};

// The chunks a run of `setup` uses: their size, and where each input's start.
ChunkGeometry geometryOf(const Setup& setup);
// Whether the workers can take that many inputs at once (each has a chunk of its own).
bool fitsTheWorkers(std::size_t inputs);

}  // namespace dedup::detail::parallel
