#pragma once

#include "dedup/LineFilter.h"
#include "dedup/TextForm.h"
#include "dedup/detail/LineForms.h"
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
    platform::File* input = nullptr;  // read with positioned reads only
    std::uint64_t bodyStart = 0;      // after the byte-order mark
    std::uint64_t end = 0;            // the end of the input's whole units when the run started
    TextForm form = TextForm::Bytes;
    const platform::CharCounter* counter = nullptr;  // for very long lines without a mark
    unsigned threads = 2;
    std::size_t chunkBytes = kChunkBytes;
    std::uint64_t budget = ~std::uint64_t(0);  // bytes, as LineFilter::setMemoryBudget
};

// The filter on several cores. The pool's workers read fixed-size chunks of the input, split
// them into lines and hash the lines, all in parallel and in any order. The membership decision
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

    // Runs the workers to the end of the input or to the cut. Meanwhile the run's thread writes
    // the committed kept lines, in order, into `sink` (when there is one and it takes them) and
    // tells `progress` the counts. Returns the outcome as the single pass would; More after the
    // cut, where the counts are those up to the line that passed the budget and the result
    // written to `sink` ends with it. Throws RunStopped.
    LineFilter::Status run(ResultSink* sink, const std::function<void(const Counts&)>& progress);
    // A write into the sink failed: the result is in memory only.
    bool sinkFailed() const { return sinkFailed_; }
    // After the cut: where the input goes on.
    std::uint64_t resumeAt() const { return commits_.resumeAt(); }
    const Counts& counts() const;
    // After Finished, or after the cut (the head): the kept lines in order.
    ResultBytes take();

private:
    void work();
    void runTask(const Scheduler::Task& t);
    void writeRegions(ResultSink& sink, std::uint64_t from, std::uint64_t to);
    void writeHead(ResultSink& sink);
    LineFilter::Status finalStatus() const;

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
};

// The chunk size and the count of chunks a run of `setup` uses.
ChunkGeometry geometryOf(const Setup& setup);

}  // namespace dedup::detail::parallel
