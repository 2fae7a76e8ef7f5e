#pragma once

#include "dedup/ResultText.h"
#include "dedup/TextForm.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class CharCounter;
class FileSystem;
}  // namespace platform

namespace dedup {

// The input is read in blocks of this size.
inline constexpr std::size_t kDefaultReadBlockBytes = std::size_t(1) << 22;

// Removes repeated lines from one input file. Lines end at LF; a CR right before the LF belongs to
// the break, any other CR stays in the line; a final line break does not start an empty line.
// Empty lines are dropped; every other line is kept once, at its first occurrence, compared byte
// for byte.
//
// A byte-order mark at the very start decides how the lines are read (TextForm.h): after the
// UTF-8 mark the lines are bytes as above, without the mark; after a UTF-16 mark the text is a
// run of 16-bit units, and the LF and CR above are the LF and CR units (bytes that merely look
// like them are text), an odd final byte staying at the end of the last line. The result file
// starts with the same mark and ends its lines in the same form.
//
// The run works on a thread of its own, which the filter starts at the first step() and owns: it
// makes every read, write and flush of the run. The caller only waits in step() for the run's
// next state; dropping the filter abandons the run at once (its hidden files lose their names
// then), and what it holds is given back without anyone waiting for it.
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
        SpillFailed,  // past its memory budget, the run's work files could not be created,
                      // written or read back (a full disk, a folder without write access); the
                      // run is over and nothing of it is left
        UnifyFailed,  // the working copy with unified line breaks could not be made
        WorkingCopyMissing,  // it was made, but no regular file stands under its name
        WorkingCopyBlocked,  // a folder stands in its place, which is left as it is
    };

    // Where a run stands. Within its memory budget it reads into memory throughout; past it, it
    // goes on out of core: the rest of the input into work files, then the repeats are removed
    // part by part, then the result file is assembled and flushed to disk.
    enum class Phase { InMemory, Spilling, Deduplicating, Assembling, Flushing, Unifying };

    // `encoding` counts the characters of very long lines in a file without a byte-order mark;
    // it must outlive the filter. `readBlockBytes` (0 = the default) is the size of one read.
    // `threads` above 1 filters a regular file on that many worker threads, with the same result
    // and counts: with the default read block a file of at least 32 MiB, with a smaller block
    // any file of more than one chunk.
    explicit LineFilter(const platform::CharCounter& encoding,
                        std::size_t readBlockBytes = kDefaultReadBlockBytes, unsigned threads = 1);
    ~LineFilter();
    LineFilter(const LineFilter&) = delete;
    LineFilter& operator=(const LineFilter&) = delete;

    // Past `budgetBytes` of kept lines (their bytes and line breaks, plus kBudgetBytesPerKeptLine
    // for each, MemoryBudget.h) the run goes on out of core, in work files in `folder` (ending
    // with '/', or empty for the current folder): the folder that will hold the result file. The
    // result, the counts and the outcome stay exactly the same. The result is written there as a
    // file under a hidden name, so that saving it only gives it its name; without a folder every
    // kept line stays in memory. Set before open().
    void setMemoryBudget(std::uint64_t budgetBytes, std::string folder);
    // First rewrites the input into the working copy, `folder` + kWorkingCopyName (LineBreaks.h),
    // and then reads that. Set before open().
    void setUnifyLineBreaks(std::string folder);
    // The files the run works with; the system's unless set (tests pass a layer that can hold or
    // fail them). It must outlive the run. Set before open().
    void setFiles(platform::FileSystem& files);

    // Opens the input for reading; false when it cannot be opened. One filter serves one run.
    bool open(const std::string& path);
    // Waits for the run's next state until the deadline, and shows the latest; a deadline that
    // has passed shows the next state in order, so a caller that keeps no time at all still sees
    // the lines come in. Once the status is not More, every later call returns it again.
    Status step(std::chrono::steady_clock::time_point deadline);
    // step() until the status is not More.
    Status run();
    // Closes an input the run has not started on; step() then gives ReadError.
    void close();

    // As the last step() showed them, the exact counts of a prefix of the input's lines.
    // Every line read so far, empty ones included.
    std::uint64_t linesRead() const;
    // The lines read so far that move the progress bar: all but the first non-empty line.
    std::uint64_t countedLines() const;
    // The distinct non-empty lines kept so far. Past the memory budget: those kept in memory
    // before it and those known to be kept since, all of them once the run has finished.
    std::uint64_t keptLines() const;
    Phase phase() const;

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
