#pragma once

#include "dedup/LineKey.h"
#include "dedup/ResultText.h"
#include "dedup/TextForm.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class CharCounter;
class File;
class FileSystem;
class TextDecoder;
}  // namespace platform

namespace dedup {

// The input is read in blocks of this size.
inline constexpr std::size_t kDefaultReadBlockBytes = std::size_t(1) << 22;

// Removes repeated lines from its inputs, read one after the other (the end of each ends its last
// line). Lines end at LF; a CR right before the LF belongs to the break, any other CR stays in
// the line (or, with setLoneCrBreaks(), ends it too); a final line break does not start an empty
// line. Empty lines are dropped; every other line is kept once, at its first occurrence, compared
// byte for byte, or by its key (LineKey.h) with setKeyOptions(), where a line blank once trimmed
// is dropped as an empty one is. The lines of exclude lists count as seen before the first input
// line. A kept line is written exactly as it first stood, followed by the run's line break (CR LF
// unless setLineEnd() says LF).
//
// A byte-order mark at the very start of a file decides how its lines are read (TextForm.h):
// after the UTF-8 mark the lines are bytes as above, without the mark; after a UTF-16 mark the
// text is a run of 16-bit units, and the LF and CR above are the LF and CR units (bytes that
// merely look like them are text). An odd final byte there is half a unit, no character: it
// belongs to no line and is left out. Every input and exclude list of a run must have the same
// form (a 0-byte file has none); the first bytes of all of them are read before anything is
// written. The result file starts with the same mark and ends its lines in the same form.
//
// The run works on a thread of its own, which the filter starts at the first step() and owns: it
// opens the input and makes every read, write and flush of the run, and at the caller's request
// the save of its result. The caller only waits in step() and awaitSave() for the run's next
// state, never for a file; dropping the filter abandons the run at once (its hidden files lose
// their names soon after, without the caller), and what it holds is given back without anyone
// waiting for it.
//
// A regular input that changes while the run reads it (another size or time of its last write
// once it is read, or an end before the size it had when it was opened) fails the run as a read
// error does.
class LineFilter {
public:
    enum class Status {
        More,         // call step() again
        Finished,     // the whole input was read and at least one line was kept
        EmptyInput,   // the input is a regular file of 0 bytes; nothing was read
        LineTooLong,  // a line of more than kMaxLineChars characters was read; the run is over
        NoKeptLine,   // the whole input was read and it held no non-empty line (a mark alone
                      // is no line)
        ReadError,    // the input could not be opened or read, or it changed while it was read
        OutOfMemory,  // memory ran out; the run is over and its memory released
        SpillFailed,  // past its memory budget, the run's work files could not be created,
                      // written or read back (a full disk, a folder without write access); the
                      // run is over and nothing of it is left
        UnifyFailed,  // the working copy with unified line breaks could not be made (also when
                      // the input changed while it was copied)
        WorkingCopyMissing,  // it was made, but no regular file stands under its name
        WorkingCopyBlocked,  // a folder stands in its place, which is left as it is
        MixedForms,          // an input or exclude list has another form than one before it
                             // (failedFile() and formFile()); nothing was written
        WriteFailed,         // the output stream or the removed lines could not be written
                             // (failedFile())
        OutputClosed,        // the reader of the output stream (or of the removed lines' stream)
                             // has gone
    };

    // The file a failure is about: an input or an exclude list (by its number in the order they
    // were added), or an output.
    struct FailedFile {
        enum class Kind { None, Input, ExcludeList, Output, RemovedLines };
        Kind kind = Kind::None;
        std::size_t index = 0;
        bool opening = false;  // after ReadError: it could not be opened
        bool operator==(const FailedFile&) const = default;
    };

    // An input or an exclude list: a path, which the run's thread opens through its file layer
    // (the path of a pipe too, read as it comes), or, with `open`, a stream the caller has (its
    // standard input), which `open` gives on the run's thread.
    struct Source {
        std::string path;
        std::function<std::unique_ptr<platform::File>()> open;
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
    // The work files out of core go to `folder` (ending with '/', or empty for the current
    // folder) in place of the result folder. Set before open().
    void setWorkFolder(std::string folder);
    // First rewrites the input into the working copy, `folder` + kWorkingCopyName (LineBreaks.h),
    // and then reads that. Set before open().
    void setUnifyLineBreaks(std::string folder);
    // The files the run works with; the system's unless set (tests pass a layer that can hold or
    // fail them). It must outlive the run, which ends some time after the filter is dropped
    // (waitForDroppedRuns()). Set before open().
    void setFiles(platform::FileSystem& files);
    // Reads only a regular file: anything else at the path (a pipe, a device) fails the run as an
    // input that cannot be read, decided from the opened file itself. Otherwise such a file is
    // read as it comes, to its end. Set before open().
    void requireRegularFile();
    // Lines of the same key (LineKey.h) are repeats; `system` decodes text without a byte-order
    // mark and must outlive the run. Set before open().
    void setKeyOptions(const KeyOptions& options, const platform::TextDecoder& system);
    // How every written line ends; CR LF unless set. Set before open().
    void setLineEnd(LineEnd end);
    // A lone CR ends a line too, as the working copy's unified breaks would (without one). Set
    // before open().
    void setLoneCrBreaks();
    // The kept lines go to the stream `open` gives on the run's thread (standard output) as the
    // run decides them, not to a result file: what a run reads from a stream reaches it before
    // the run reads on, and past the memory budget the rest comes at the end. Set before open().
    void setOutput(std::function<std::unique_ptr<platform::File>()> open);
    // The removed lines (every line that is not empty, or blank once trimmed, and not kept: a
    // repeat, or a line of an exclude list) as they stand, in input order, in the output's form
    // and line ends, written as the run goes: into a file under a hidden name in `folder` (ending
    // with '/', or empty for the current folder), which takeRemovedLines() gives, or to the stream
    // `open` gives. A run that removes nothing leaves 0 bytes, no mark. Set before open().
    void setRemovedLines(std::string folder);
    void setRemovedLines(std::function<std::unique_ptr<platform::File>()> open);
    // The removed lines go, as setRemovedLines() writes them, into a file under a hidden name in
    // the result folder (setMemoryBudget()), and the save gives it the name folder + name(n)
    // beside result file n: both files or neither. The save's number is then one for which both
    // names are free (tryResultNumber() answers Taken when either is a regular file). Set before
    // open(), in place of setRemovedLines().
    void setRemovedLinesName(std::function<std::string(std::uint32_t n)> name);

    // The input, which the run's thread opens without waiting (as opening a pipe would) at the
    // first step(); one that cannot be opened gives ReadError. One filter serves one run.
    void open(const std::string& path);
    // The same for several inputs, in order, and for exclude lists; each is opened at the first
    // step(), all of them before anything is read. Instead of open().
    void addInput(Source input);
    void addExcludeList(Source list);
    // Waits for the run's next state until the deadline, and shows the latest; a deadline that
    // has passed shows the next state in order, so a caller that keeps no time at all still sees
    // the lines come in. Once the status is not More, every later call returns it again.
    Status step(std::chrono::steady_clock::time_point deadline);
    // step() until the status is not More.
    Status run();
    // Forgets an input the run has not started on; step() then gives ReadError.
    void close();

    // As the last step() showed them, the exact counts of a prefix of the input's lines.
    // Every line read so far, empty ones included.
    std::uint64_t linesRead() const;
    // The lines read so far that move the progress bar: all but the first non-empty line.
    std::uint64_t countedLines() const;
    // The distinct non-empty lines kept so far. Past the memory budget: those kept in memory
    // before it and those known to be kept since, all of them once the run has finished.
    std::uint64_t keptLines() const;
    // The lines read so far that are empty, or blank once trimmed.
    std::uint64_t emptyLines() const;
    // Once the run is over: the lines removed (read, not empty and not kept).
    std::uint64_t removedLines() const;
    // The bytes of the inputs read so far.
    std::uint64_t bytesRead() const;
    Phase phase() const;
    // After a failure: the file it is about; after MixedForms, the earlier file of another form.
    FailedFile failedFile() const;
    FailedFile formFile() const;

    // After Finished: the result, which stays with the filter (its file, if it has one, under
    // its hidden name in the result folder) until the filter is dropped or the result is taken.
    const ResultText& result() const;
    // After Finished: the result, taken away; the filter is spent afterwards. Not after a save
    // was asked for (then nothing is given). Empty when the kept lines went to an output stream.
    ResultText takeResult();
    // After Finished or NoKeptLine, with a folder for the removed lines: their file, complete and
    // flushed under its hidden name there (or nothing when a stream took them). After
    // takeResult(), when there is one.
    ResultText takeRemovedLines();

    // The save of a Finished run's result on the run's thread, as the result file
    // folder + resultFileName(n) in the result folder (setMemoryBudget()) with the smallest free
    // n (ResultFile.h). The caller makes the search one try at a time, so that it can yield
    // between the tries, and then asks for the write; each request is answered through
    // awaitSave(). Dropping the filter stops a save whose write has not begun; a write under way
    // completes, so the name then stands for a whole file, flushed to disk.
    enum class SaveAnswer {
        Pending,  // not answered yet
        Free,     // no regular file has the name of the number tried
        Taken,    // a regular file has it
        Written,  // the result file is written, as savedNumber()
        Failed,   // it could not be written; nothing was left behind
    };
    void tryResultNumber(std::uint32_t n);
    // Writes the result at number `n`, or at the next free number when a regular file took the
    // name of `n` since it was tried (with setRemovedLinesName(), either name).
    void writeResult(std::uint32_t n);
    // Waits until the deadline for the answer to the last request.
    SaveAnswer awaitSave(std::chrono::steady_clock::time_point deadline);
    // After Written.
    std::uint32_t savedNumber() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Returns once everything that dropped runs left is given back: their names removed, their
// threads ended, their memory and files released (results dropped since included). For tools and
// tests that must see a folder as the runs left it; the program itself never waits for it.
void waitForDroppedRuns();

// The worker threads a run should use: every core this process may run on (1, the single pass,
// where there is only one).
unsigned defaultFilterThreads();

// The progress bar's position (0 to 100) after `countedLines` counted lines: one step for every
// 100 lines, and the step after 100 goes back to 0.
int progressBarPosition(std::uint64_t countedLines);

}  // namespace dedup
