#pragma once

#include "dedup/Background.h"
#include "dedup/ResultBytes.h"
#include "dedup/SpillFile.h"
#include "dedup/TextForm.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dedup::detail {

class AssembledResult;
class TempFile;

// A filter run past its memory budget, out of core. The lines kept in memory so far (the head)
// are the result's first lines: they go into the result file at once, and into parts by their
// hash. Every later non-empty line goes into the parts too, with its part noted in a tag file in
// input order. Once the input has ended, each part is deduplicated on its own within the budget
// (a part that does not fit is split into smaller parts by another hash, as often as needed),
// which gives one bit per later line: kept or not. The assembly then walks the tags and appends
// every kept line, in input order, to the result file, which is flushed to disk last.
//
// Every file lives in the result folder. The result file has the program's hidden temporary name
// until it is saved; the other files lose their name as soon as they are created.
//
// Every call does a bounded piece of work and returns soon after its deadline: what cannot be cut
// short (every write into the files, which a slow disk can hold for seconds, the result's flush to
// disk, giving back memory and the disk space of closed files, also when the run is dropped) goes
// on in the background. The phases after the input run on a thread of their own, and step() only
// waits for them to its deadline: a read of the files from a busy disk, or memory the system must
// first make room for, can hold that thread for a good part of a second. Failures throw:
// SpillError when a file cannot be created, written or read, std::bad_alloc.
//
// Once step() has been called, only step(), phase() and abandon() may be called until step()
// returns true (or throws). A spill dropped before that waits in its destructor for the thread,
// so it is best given to releaseInBackground() after abandon().
class Spill {
public:
    enum class Phase { Spilling, Deduplicating, Assembling, Flushing, Done };

    struct Settings {
        std::string folder;    // ends with '/', or empty for the current folder
        std::uint64_t budget;  // bytes
        TextForm form;
        std::uint64_t inputLeft;  // bytes of the input not read yet, 0 when unknown
    };

    // A result file in the folder, open for reading and writing, that already holds the
    // byte-order mark and the first `headBytes` bytes of the head (the filter's workers write it
    // as they go), some of them perhaps still on their way through `writes`.
    struct StartedResult {
        std::unique_ptr<TempFile> file;
        std::uint64_t headBytes = 0;
        std::unique_ptr<SpillWrites> writes;
    };

    Spill(const Settings& settings, ResultBytes head);
    Spill(const Settings& settings, ResultBytes head, StartedResult started);
    ~Spill();
    Spill(const Spill&) = delete;
    Spill& operator=(const Spill&) = delete;

    // Lines read after the head, in input order (non-empty, whole units in UTF-16 but for the
    // input's last line).
    void add(std::string_view line);
    void add(const std::string_view* lines, std::size_t n);
    // Moves the head into its files until the deadline; true once all of it is there.
    bool drainHead(std::chrono::steady_clock::time_point deadline);
    // The input has ended; the head must be drained.
    void endInput();
    // Lets the phases after the input go on, and waits for them until the deadline; true once
    // the result is complete. Rethrows their failure.
    bool step(std::chrono::steady_clock::time_point deadline);
    // The run is dropped: the phases stop soon, and the result file loses its name at once.
    void abandon();

    Phase phase() const { return phase_.load(); }

    // How the work was cut up, for tests and benchmarks.
    struct Plan {
        std::size_t inputParts = 0;
        std::size_t splits = 0;     // parts that did not fit and were split
        unsigned deepest = 0;       // the deepest level of parts
        std::size_t unbounded = 0;  // parts deduplicated past the limit (a few very long lines)
    };
    const Plan& plan() const { return plan_; }
    // The head's lines, and the later lines known to be kept.
    std::uint64_t keptLines() const;
    // After step() returned true.
    std::unique_ptr<AssembledResult> takeResult();

    // While lines come in: too much of the files' bytes is on its way to the disk; the caller
    // ends its step and, at the next, waits for them with waitForWrites().
    bool writesBehind() const { return writes_->behind(); }
    // Waits until the deadline at most; true once no more is on its way than allowed.
    bool waitForWrites(std::chrono::steady_clock::time_point deadline) {
        return writes_->wait(deadline, false);
    }
    // For tests: SpillWrites::setBeforeEachWrite().
    void setBeforeEachWrite(std::function<void()> hook) {
        writes_->setBeforeEachWrite(std::move(hook));
    }
    // For tests, before the first step(): runs `hook` on the phases' thread before every piece of
    // their work, with the phase it is in (tests hold the phases with it, as a read from a busy
    // disk would). Each phase begins with a piece of its own.
    void setBeforeEachPiece(std::function<void(Phase)> hook) { beforeEachPiece_ = std::move(hook); }

private:
    struct Part;
    struct Level;
    class Dedup;
    struct Assembly;

    std::size_t partOf(std::string_view line, const Level& level) const;
    void addToTop(std::string_view line);
    void putHead(const char* bytes, std::size_t n);
    void endRecords(Level& level);
    // The deadline has passed, or too much is on its way to the disk.
    bool late(std::chrono::steady_clock::time_point deadline) const;
    // The phases after the input, on the worker, until the deadline; true once all are done.
    bool work(std::chrono::steady_clock::time_point deadline);
    void startWorker();
    std::unique_ptr<Level> makeLevel(unsigned depth, std::size_t parts, bool headFiles) const;
    std::size_t partsFor(std::uint64_t bytes, std::uint64_t records, std::size_t most) const;
    bool deduplicate(std::chrono::steady_clock::time_point deadline);
    bool distribute(Level& level, std::chrono::steady_clock::time_point deadline);
    bool join(std::chrono::steady_clock::time_point deadline);
    void split();
    void finishPart(Level& level, Part& part);
    void startAssembly();
    bool assemble(std::chrono::steady_clock::time_point deadline);
    bool flush(std::chrono::steady_clock::time_point deadline);

    const std::string folder_;
    const TextForm form_;
    const std::string_view lineBreak_;
    std::uint64_t limit_;  // for one part's distinct lines
    std::size_t
        ioBytes_;  // for the buffers of all files in use at once; as much in flight, and spare
    // Every file is written through it, on a thread of its own. Every phase after the input
    // waits for all of it before it reads anything.
    std::unique_ptr<SpillWrites> writes_;
    // Those of the started result, waited for before the result's flush.
    std::unique_ptr<SpillWrites> startedWrites_;
    std::atomic<Phase> phase_{Phase::Spilling};
    Plan plan_;

    ResultBytes head_;
    std::size_t headChunk_ = 0;
    std::size_t headPos_ = 0;        // in that chunk
    std::uint64_t headWritten_ = 0;  // of the head's bytes still to come, already in the file
    bool headDrained_ = false;
    std::uint64_t headLines_ = 0;
    std::uint64_t laterKept_ = 0;  // once the levels are gone

    std::unique_ptr<TempFile> result_;
    SpillWriter resultWriter_;
    std::uint64_t resultSize_ = 0;
    FlushForReading resultFlush_;

    // levels_[0] holds the parts of the input; each further level splits one part of the level
    // before it.
    std::vector<std::unique_ptr<Level>> levels_;
    std::unique_ptr<Dedup> dedup_;
    std::unique_ptr<Assembly> assembly_;

    std::mutex workMutex_;
    std::condition_variable workChanged_;
    bool workEnded_ = false;
    std::exception_ptr workFailure_;
    std::function<void(Phase)> beforeEachPiece_;
    std::jthread worker_;
};

}  // namespace dedup::detail
