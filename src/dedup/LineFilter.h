#pragma once

#include "dedup/ResultText.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class TextEncoding;
}

namespace dedup {

// The longest line, in characters of the text encoding (of UTF-8 or UTF-16 in a file that starts
// with their byte-order mark), that a run accepts.
inline constexpr std::size_t kMaxLineChars = 5000000;
// The input is read in blocks of this size.
inline constexpr std::size_t kDefaultReadBlockBytes = std::size_t(1) << 22;

// Removes repeated lines from one input file. Lines end at LF; a CR right before the LF belongs to
// the break, any other CR stays in the line; a final line break does not start an empty line.
// Empty lines are dropped; every other line is kept once, at its first occurrence, compared byte
// for byte. The caller drives the run in steps and may simply stop calling step() to stop after
// the current line.
//
// A byte-order mark at the very start decides how the lines are read (TextForm.h): after the
// UTF-8 mark the lines are bytes as above, without the mark; after a UTF-16 mark the text is a
// run of 16-bit units, and the LF and CR above are the LF and CR units (bytes that merely look
// like them are text), an odd final byte staying at the end of the last line. The result file
// starts with the same mark and ends its lines in the same form.
class LineFilter {
public:
    enum class Status {
        More,         // call step() again
        Finished,     // the whole input was read and at least one line was kept
        LineTooLong,  // a line of more than kMaxLineChars characters was read; the run is over
        NoKeptLine,   // the whole input was read and it held no non-empty line (a mark alone
                      // is no line)
        ReadError,    // the input could not be read
        OutOfMemory,  // memory ran out; the run is over and its memory released
        SpillFailed,  // past its memory budget, the run's temporary files could not be created,
                      // written or read back (a full disk, a folder without write access); the
                      // run is over and nothing of it is left
    };

    // Where a run stands. Within its memory budget it reads into memory throughout; past it, it
    // goes on out of core: the rest of the input into temporary files, then the repeats are
    // removed part by part, then the result file is assembled and flushed to disk.
    enum class Phase { InMemory, Spilling, Deduplicating, Assembling, Flushing };

    // `encoding` counts the characters of very long lines in a file without a byte-order mark;
    // it must outlive the filter.
    // `readBlockBytes` (0 = the default) is the size of one read.
    // `threads` above 1 filters a regular file on that many worker threads (ParallelFilter.h),
    // with the same result and counts: with the default read block a file of at least
    // detail::kParallelMinBytes, with a smaller block any file of more than one chunk. step()
    // then waits for the workers and shows the counts of the lines they have completed.
    explicit LineFilter(const platform::TextEncoding& encoding,
                        std::size_t readBlockBytes = kDefaultReadBlockBytes, unsigned threads = 1);
    ~LineFilter();
    LineFilter(const LineFilter&) = delete;
    LineFilter& operator=(const LineFilter&) = delete;

    // Past `budgetBytes` of kept lines (their bytes and line breaks, plus kBudgetBytesPerKeptLine
    // for each, MemoryBudget.h) the run goes on out of core, in temporary files in `folder`
    // (ending with '/', or empty for the current folder): the folder that will hold the result
    // file, so that saving it moves no bytes. The result, the counts and the outcome stay exactly
    // the same. Without it every kept line stays in memory. On several threads the result file is
    // also written there as the run goes (ParallelFilter.h). Set before the first step.
    void setMemoryBudget(std::uint64_t budgetBytes, std::string folder);

    // Opens the input for reading; false when it cannot be opened. One filter serves one run.
    bool open(const std::string& path);
    // Handles whole lines until the deadline has passed (tested between lines; at least one line
    // is handled per call), the input ends, or the run is over. Once the status is not More,
    // every later call returns it again. A line that has not ended may already end the run with
    // LineTooLong once it is known to be too long, so an endless line is never read whole.
    // Past the memory budget a step may instead work on the run's files, a bounded piece of work
    // that also ends soon after the deadline; linesRead() then stays as it is.
    Status step(std::chrono::steady_clock::time_point deadline);
    // step() until the status is not More.
    Status run();
    // Closes the input; step() must not be called afterwards. The destructor also closes it.
    void close();

    // Every line read so far, empty ones included.
    std::uint64_t linesRead() const;
    // The lines read so far that move the progress bar: all but the first non-empty line.
    std::uint64_t countedLines() const;
    // The distinct non-empty lines kept so far. Past the memory budget: those kept in memory
    // before it and those known to be kept since, all of them once the run has finished.
    std::uint64_t keptLines() const;
    Phase phase() const;
    // For tests, before the first step(): runs `hook` on the thread of the phases after the input
    // before every piece of their work, with the phase (tests hold a phase with it).
    void setBeforeEachPieceOutOfCore(std::function<void(Phase)> hook);

    // After Finished: the result. The filter is spent afterwards.
    ResultText takeResult();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The worker threads a run should use: every core this process may run on (1, the single pass,
// where there is only one).
unsigned defaultFilterThreads();

// The progress bar's position (0 to 100) after `countedLines` counted lines: one step for every
// 100 lines, and the step after 100 goes back to 0.
int progressBarPosition(std::uint64_t countedLines);

}  // namespace dedup
