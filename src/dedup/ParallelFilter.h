#pragma once

#include "dedup/LineFilter.h"
#include "dedup/ResultBytes.h"
#include "dedup/TextForm.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class TextEncoding;
}

namespace dedup::detail {

class AssembledResult;
class SpillWrites;
class TempFile;

// Chunks of the input a parallel run reads and splits at a time, unless the run's read block is
// smaller.
inline constexpr std::size_t kParallelChunkBytes = std::size_t(512) << 10;
// With the default read block, smaller files stay with the single pass: there, starting the
// workers and sharing the work costs about what the other cores save.
inline constexpr std::uint64_t kParallelMinBytes = std::uint64_t(32) << 20;

// The 64-bit hash of a line. Its low 48 bits are what a shard's table keeps and probes by (from
// bit 47 down); the top 16 bits choose the shard, so the two never correlate. A mode that splits
// the lines further (into partitions on disk, say) can take its own from the lowest bits, which
// no table of a realistic size probes by, and run each partition through the shards as a file of
// its own: equal lines always land together.
std::uint64_t lineHash(const char* data, std::size_t size);
// Which of `shards` shards (1 to kMaxShards) a line of hash `hash` belongs to.
inline unsigned shardOfHash(std::uint64_t hash, unsigned shards) {
    return static_cast<unsigned>(((hash >> 48) * shards) >> 16);
}
inline constexpr unsigned kMaxShards = 64;

// The filter on several cores. Worker threads read fixed-size chunks of the input with pread,
// split them into lines and hash the lines, all in parallel and in any order. The membership
// decision is sharded by hash: each shard owns a table of its own and decides its lines chunk by
// chunk in input order, so the first occurrence of every line wins exactly as in one pass. A
// chunk whose lines every shard has decided is gathered: its kept lines are copied, in input
// order, into its region of the result (the regions are laid out in chunk order in large blocks),
// and the chunk's counts are committed in chunk order. A shard knows the lines it decided new
// from their chunk until the gather has placed them, and then from the result. The result bytes
// are the same as the single-threaded filter's, byte for byte.
//
// Given a result folder, the caller's thread writes the committed kept lines, in order, into a
// hidden result file there while the workers go on, instead of only waiting for them; at the end
// step() waits for its flush to disk, so saving the result only gives the file its name. A file
// that cannot be written is given up without failing the run: the result is in memory too.
//
// Workers run between step() calls too; step() only waits and publishes what was committed, so
// the counters it publishes are always the exact counts of a prefix of the input's lines: they
// grow monotonically, lag the workers at most, and are exact at the end.
//
// With a memory budget the run stops at the first kept line whose kept bytes, with
// kBudgetBytesPerKeptLine for every kept line (MemoryBudget.h), pass it, as the single pass
// would: the counts are then those of the lines up to that one, the result so far is the head of
// a run out of core, and the rest of the input, from the start of the next line on, is left to
// the caller.
class ParallelRun {
public:
    struct Setup {
        int fd = -1;                  // read with pread only; the run keeps its own duplicate
        std::uint64_t bodyStart = 0;  // after the byte-order mark
        std::uint64_t end = 0;        // the input's size when the run started
        TextForm form = TextForm::Bytes;
        // Counts the characters of very long lines in a file without a mark (or with the UTF-8
        // mark); must outlive the run.
        const platform::TextEncoding* counting = nullptr;
        unsigned threads = 2;
        std::size_t chunkBytes = kParallelChunkBytes;
        std::uint64_t budget = ~std::uint64_t(0);  // bytes, as LineFilter::setMemoryBudget
        std::string resultFolder;  // ends with '/' ("" is the current folder); unset: no file
        bool writeResultFile = false;
        // For tests: runs on a worker before each read of the input (tests hold the workers
        // with it, as a busy disk would).
        std::function<void()> beforeEachRead;
    };

    struct Counts {
        std::uint64_t linesRead = 0;
        std::uint64_t countedLines = 0;
        std::uint64_t keptLines = 0;
    };

    // Starts the workers. Throws std::bad_alloc or std::system_error when it cannot.
    explicit ParallelRun(const Setup& setup);
    // Stops the workers (they finish the piece of work at hand) and gives everything back.
    ~ParallelRun();
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    // Waits until the deadline has passed and at least one more line was committed, or the run is
    // over, and publishes the counts of the committed lines into `counts`; but it waits for the
    // next line no longer than a few tens of milliseconds past the deadline, as the workers' reads
    // can wait for a busy disk. A deadline that has already passed publishes one more committed
    // chunk with lines at a time, so a caller that steps with no time at all still sees the lines
    // come in. Returns More until every
    // committed line is published, then the run's status, the same LineFilter's single pass gives.
    // Once the run has stopped at its budget, step() publishes the counts up to the line that
    // passed it and returns More, and handedOver() is true.
    LineFilter::Status step(std::chrono::steady_clock::time_point deadline, Counts& counts);
    // The last step() published the counts up to the hand-over; the caller goes on from
    // resumeAt().
    bool handedOver() const;
    // After the hand-over: the file offset of the first line after the head.
    std::uint64_t resumeAt() const;
    // Stops the workers and closes the input; the committed result stays.
    void stop();
    // After Finished, or after the hand-over (the head): the kept lines in order, without a
    // byte-order mark.
    ResultBytes take();
    // After Finished: the result file written as the run went, complete and flushed to disk, with
    // its temporary name; null when there is none.
    std::unique_ptr<AssembledResult> takeResultFile();
    // After the hand-over: the result file as far as it is written (the byte-order mark and the
    // first bytes of the head), to go on with out of core, and the writes still on their way
    // into it; null when there is none.
    std::unique_ptr<TempFile> takeStartedResultFile(std::uint64_t& headBytes,
                                                    std::unique_ptr<SpillWrites>& writes);
    // Removes the result file's name at once (an abort); its space comes back with the run.
    void dropResultFile();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// How many cores this process may run on (at least 1).
unsigned availableCores();

}  // namespace dedup::detail
