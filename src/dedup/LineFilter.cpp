#include "dedup/LineFilter.h"

#include "dedup/Background.h"
#include "dedup/Block.h"
#include "dedup/LineStore.h"
#include "dedup/MemoryBudget.h"
#include "dedup/ParallelFilter.h"
#include "dedup/ReadAhead.h"
#include "dedup/Spill.h"
#include "dedup/SpillFile.h"
#include "dedup/TextForm.h"
#include "dedup/UnitScan.h"
#include "platform/TextEncoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

namespace dedup {
namespace {

// How many lines are handled between two looks at the clock.
constexpr unsigned kLinesPerClockCheck = 256;
// A line that has not ended yet is only known to be too long once its bytes hold clearly more
// characters than allowed: its last bytes may be the start of a character cut by the block end.
constexpr std::size_t kPartialCharSlack = 16;
// Room in front of the read position of a block for the few bytes carried over from the last
// block (half a UTF-16 unit, or the start of a byte-order mark), so the read itself stays page
// aligned.
constexpr std::size_t kCarryRoom = 4096;

// How lines end in each form of text; the read loop is built once for each.
struct ByteLines {
    static constexpr std::size_t kUnit = 1;
    static const char* findLf(const char* p, const char* end) {
        return static_cast<const char*>(std::memchr(p, '\n', end - p));
    }
    static bool endsWithCr(std::string_view line) { return !line.empty() && line.back() == '\r'; }
};

template <bool BigEndian>
struct Utf16Lines {
    static constexpr std::size_t kUnit = 2;
    static constexpr detail::Unit kLf = BigEndian ? detail::Unit{0, '\n'} : detail::Unit{'\n', 0};
    static constexpr detail::Unit kCr = BigEndian ? detail::Unit{0, '\r'} : detail::Unit{'\r', 0};
    static const char* findLf(const char* p, const char* end) {
        return detail::findAnyUnit(p, end, kLf);
    }
    // Only called for a line that ended at an LF unit, so it holds whole units.
    static bool endsWithCr(std::string_view line) {
        return line.size() >= 2 && kCr.at(line.data() + line.size() - 2);
    }
};

LineFilter::Phase phaseOf(detail::Spill::Phase phase) {
    using Phase = LineFilter::Phase;
    switch (phase) {
        case detail::Spill::Phase::Spilling:
            return Phase::Spilling;
        case detail::Spill::Phase::Deduplicating:
            return Phase::Deduplicating;
        case detail::Spill::Phase::Assembling:
            return Phase::Assembling;
        case detail::Spill::Phase::Flushing:
        case detail::Spill::Phase::Done:
            break;
    }
    return Phase::Flushing;
}

}  // namespace

struct LineFilter::Impl {
    Impl(const platform::TextEncoding& enc, std::size_t blockBytes, unsigned threadCount)
        : encoding(enc),
          blockSize(blockBytes ? blockBytes : kDefaultReadBlockBytes),
          threads(std::clamp(threadCount, 1u, detail::kMaxShards)) {}
    ~Impl() {
        // A dropped run (an abort) waits for none of its threads.
        closeInput();
        releaseAll();
    }

    const platform::TextEncoding& encoding;
    const platform::TextEncoding utf8{"UTF-8"};
    const std::size_t blockSize;
    const unsigned threads;
    // The run on several threads, when it was started.
    std::unique_ptr<detail::ParallelRun> parallel;
    int fd = -1;
    bool endOfInput = false;
    // Known once the first bytes are read.
    std::optional<ByteOrderMark> form;
    const platform::TextEncoding* counting = &encoding;
    std::size_t unit = 1;
    detail::Block block;
    // The current block's bytes: the carried bytes, then what the last read gave.
    const char* blockData = nullptr;
    std::size_t blockUsed = 0;
    std::size_t blockPos = 0;
    // Bytes at the end of the last read that belong in front of the next one.
    char carry[4] = {};
    std::size_t carried = 0;
    // The start of a line whose end is not read yet.
    std::string pending;
    std::size_t pendingCountedAt = 0;

    detail::LineStore store;
    // Non-empty lines of the current block not yet looked up; they point into the block.
    std::string_view batch[detail::LineStore::kBatch];
    std::size_t batched = 0;
    bool seenNonEmpty = false;
    std::uint64_t linesRead = 0;
    std::uint64_t countedLines = 0;
    std::uint64_t keptLines = 0;
    Status over = Status::More;

    // Past the budget the run goes on out of core (Spill.h).
    std::uint64_t budget = ~std::uint64_t(0);
    std::string spillFolder;
    bool hasFolder = false;
    std::unique_ptr<detail::Spill> spill;
    bool inputEnded = false;
    std::unique_ptr<detail::ReadAhead> readAhead;
    std::function<void(LineFilter::Phase)> beforeEachPieceOutOfCore;  // for tests

    void closeInput() {
        if (parallel) parallel->stop();
        // It may be waiting for the disk.
        if (readAhead) detail::releaseInBackground(std::move(readAhead));
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void releaseAll() noexcept {
        // The workers' tables can be large: they go back on a thread of their own.
        if (parallel) {
            parallel->dropResultFile();
            detail::releaseInBackground(std::move(parallel));
        }
        batched = 0;
        if (spill) {
            // Its phases may be waiting for the disk or for memory: they end in the background.
            spill->abandon();
            detail::releaseInBackground(std::move(spill));
        }
        store.release();
        std::string().swap(pending);
        block = detail::Block();
        blockData = nullptr;
        blockUsed = blockPos = carried = 0;
    }

    // Ends the run with `status`; only a finished run keeps its lines.
    Status finish(Status status) {
        over = status;
        // Every line before a too-long one counts as kept once it is; the run goes no further,
        // so not out of core either.
        if (status == Status::LineTooLong && batched && !spill) {
            keptLines += store.insertBatch(batch, batched);
            batched = 0;
        }
        closeInput();
        if (status != Status::Finished) releaseAll();
        return status;
    }

    void flushBatch() {
        if (!batched) return;
        if (spill) {
            spill->add(batch, batched);
        } else {
            keptLines += store.insertBatch(batch, batched);
            if (overBudget()) startSpill();
        }
        batched = 0;
    }

    bool overBudget() const {
        return store.bytes() + kBudgetBytesPerKeptLine * store.size() > budget;
    }

    // The kept lines so far become the head of a run out of core.
    void startSpill() {
        std::uint64_t left = 0;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            if (at >= 0 && st.st_size > at) left = static_cast<std::uint64_t>(st.st_size - at);
            left += blockUsed - blockPos;
        }
        spill = std::make_unique<detail::Spill>(
            detail::Spill::Settings{spillFolder, budget, form->form, left}, store.take());
        goOnOutOfCore();
    }

    // The characters of `text`: in the system's encoding, in UTF-8 after its byte-order mark, or
    // in UTF-16.
    std::size_t countChars(std::string_view text) const {
        if (unit == 2) return countUtf16Chars(text, form->form == TextForm::Utf16Be);
        return counting->countChars(text);
    }

    // False when the line ends the run (it is too long). A line that does not stay where it is
    // until the batch is flushed is looked up at once (`inBlock` false).
    template <typename Lines>
    bool handleLine(std::string_view line, bool inBlock) {
        ++linesRead;
        if (line.empty()) {
            ++countedLines;
            return true;
        }
        // The unit is known here, so the common case costs one compare.
        if (line.size() > Lines::kUnit * kMaxLineChars && countChars(line) > kMaxLineChars)
            return false;
        if (seenNonEmpty)
            ++countedLines;
        else
            seenNonEmpty = true;
        if (inBlock) {
            batch[batched++] = line;
            if (batched == detail::LineStore::kBatch) flushBatch();
        } else {
            flushBatch();
            if (spill) {
                spill->add(line);
            } else if (line.size() % Lines::kUnit) {
                // Only the last line can end in half a unit, so it equals no earlier line.
                store.keepUnlookedLast(line);
                ++keptLines;
            } else if (store.insert(line)) {
                ++keptLines;
                if (overBudget()) startSpill();
            }
        }
        return true;
    }

    enum class Read { Done, Later, Failed };

    // Reads the next block behind the carried bytes: Later when the block read ahead is not
    // there by the deadline. In UTF-16 a block before the end of the input holds whole units
    // only: an odd last byte is carried over.
    Read readBlock(std::chrono::steady_clock::time_point deadline =
                       std::chrono::steady_clock::time_point::max()) {
        std::size_t n = 0;
        if (readAhead) {
            switch (readAhead->next(block, &n, deadline)) {
                case detail::ReadAhead::Got::Block:
                    break;
                case detail::ReadAhead::Got::Later:
                    return Read::Later;
                case detail::ReadAhead::Got::Failed:
                    return Read::Failed;
            }
        } else {
            if (!block.data())
                block = detail::Block(kCarryRoom + blockSize, detail::Block::Access::Sequential);
            ssize_t got;
            do {
                got = ::read(fd, block.data() + kCarryRoom, blockSize);
            } while (got < 0 && errno == EINTR);
            if (got < 0) return Read::Failed;
            n = static_cast<std::size_t>(got);
        }
        char* const readAt = block.data() + kCarryRoom;
        std::memcpy(readAt - carried, carry, carried);
        blockData = readAt - carried;
        blockUsed = carried + n;
        blockPos = 0;
        carried = 0;
        if (n == 0) endOfInput = true;
        if (unit == 2 && !endOfInput && blockUsed % 2) carry[carried++] = blockData[--blockUsed];
        return Read::Done;
    }

    // The spill has just started. Its files are written as fast as the disk takes them, so the
    // input is read ahead on a thread of its own from now on: no step waits for a read.
    void goOnOutOfCore() {
        if (beforeEachPieceOutOfCore)
            spill->setBeforeEachPiece(
                [hook = beforeEachPieceOutOfCore](detail::Spill::Phase p) { hook(phaseOf(p)); });
        try {
            readAhead = std::make_unique<detail::ReadAhead>(fd, blockSize, kCarryRoom, false);
        } catch (const std::system_error&) {
            // Read here then, as before the spill.
        }
    }

    // Reads until the byte-order mark, or its absence, is known, and sets up the lines' form.
    // False on a read error.
    bool readForm() {
        for (;;) {
            if (readBlock() != Read::Done) return false;
            form = byteOrderMarkOf(std::string_view(blockData, blockUsed), endOfInput);
            if (form) break;
            // The start of a mark: carried in front of the next read.
            std::memcpy(carry, blockData, blockUsed);
            carried = blockUsed;
        }
        blockPos = form->size;
        if (form->form == TextForm::Utf8) counting = &utf8;
        unit = unitBytes(form->form);
        store.setLineBreak(lineBreakBytes(form->form));
        if (unit == 2 && !endOfInput && (blockUsed - blockPos) % 2)
            carry[carried++] = blockData[--blockUsed];
        return true;
    }

    // True when the unfinished line already holds more characters than any line may.
    bool pendingTooLong() {
        // A character takes at least one unit (an odd final byte counts as one).
        if (pending.size() <= unit * (kMaxLineChars + kPartialCharSlack)) return false;
        // Count again only after the line has doubled, so a long line costs linear time.
        if (pendingCountedAt && pending.size() < 2 * pendingCountedAt) return false;
        pendingCountedAt = pending.size();
        return countChars(pending) > kMaxLineChars + kPartialCharSlack;
    }

    // Hands a regular file of more than one chunk to the workers; false leaves it to the single
    // pass, nothing read.
    bool startParallel() {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        char head[3];
        std::size_t got = 0;
        while (got < std::min<std::uint64_t>(size, sizeof head)) {
            const ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        const std::optional<ByteOrderMark> mark =
            byteOrderMarkOf(std::string_view(head, got), got == size);
        const std::size_t chunk = std::min(blockSize, detail::kParallelChunkBytes);
        const std::uint64_t least =
            blockSize == kDefaultReadBlockBytes ? detail::kParallelMinBytes : chunk + 1;
        if (!mark || size - mark->size < least) return false;
        detail::ParallelRun::Setup setup;
        setup.fd = fd;
        setup.bodyStart = mark->size;
        setup.end = size;
        setup.form = mark->form;
        setup.counting = mark->form == TextForm::Utf8 ? &utf8 : &encoding;
        setup.threads = threads;
        setup.chunkBytes = chunk;
        setup.budget = budget;
        setup.resultFolder = spillFolder;
        setup.writeResultFile = hasFolder;
        try {
            parallel = std::make_unique<detail::ParallelRun>(setup);
        } catch (const std::system_error&) {
            return false;  // no threads to be had: the single pass
        }
        form = mark;
        return true;
    }

    Status stepParallel(std::chrono::steady_clock::time_point deadline) {
        detail::ParallelRun::Counts counts{linesRead, countedLines, keptLines};
        const Status status = parallel->step(deadline, counts);
        linesRead = counts.linesRead;
        countedLines = counts.countedLines;
        keptLines = counts.keptLines;
        if (status == Status::More && parallel->handedOver())
            return takeOverFromWorkers() ? over : finish(Status::ReadError);
        return status == Status::More ? over : finish(status);
    }

    // The workers stopped at the budget, right after the kept line that passed it: their kept
    // lines are the head of the run out of core, and the single pass reads on from the next line
    // with the same counts, as if it had read everything so far itself. False when the input
    // cannot be read on.
    bool takeOverFromWorkers() {
        const std::uint64_t resume = parallel->resumeAt();
        // What the workers wrote of the result file stays; the run out of core goes on with it.
        detail::Spill::StartedResult started;
        started.file = parallel->takeStartedResultFile(started.headBytes, started.writes);
        detail::ResultBytes head = parallel->take();
        // Their tables and chunks go back on a thread of their own, as an abort would not wait.
        detail::releaseInBackground(std::move(parallel));
        seenNonEmpty = true;
        if (form->form == TextForm::Utf8) counting = &utf8;
        unit = unitBytes(form->form);
        store.setLineBreak(lineBreakBytes(form->form));
        blockData = nullptr;
        blockUsed = blockPos = carried = 0;
        endOfInput = false;
        if (::lseek(fd, static_cast<off_t>(resume), SEEK_SET) < 0) return false;
        std::uint64_t left = 0;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > resume)
            left = static_cast<std::uint64_t>(st.st_size) - resume;
        spill = std::make_unique<detail::Spill>(
            detail::Spill::Settings{spillFolder, budget, form->form, left}, std::move(head),
            std::move(started));
        goOnOutOfCore();
        return true;
    }

    Status step(std::chrono::steady_clock::time_point deadline) {
        if (over != Status::More) return over;
        if (spill) {
            // What is on its way to the disk is bounded: the step waits for it, to its deadline.
            if (!spill->waitForWrites(deadline)) return over;
            // The head goes to its files before more of the input is read.
            if (!spill->drainHead(deadline)) return over;
            if (inputEnded) return stepOutOfCore(deadline);
        }
        if (fd < 0) return finish(Status::ReadError);
        if (!form && threads > 1) startParallel();
        if (parallel) return stepParallel(deadline);
        if (!form && !readForm()) return finish(Status::ReadError);
        switch (form->form) {
            case TextForm::Bytes:
            case TextForm::Utf8:
                return stepLines<ByteLines>(deadline);
            case TextForm::Utf16Le:
                return stepLines<Utf16Lines<false>>(deadline);
            case TextForm::Utf16Be:
                return stepLines<Utf16Lines<true>>(deadline);
        }
        return finish(Status::ReadError);
    }

    Status stepOutOfCore(std::chrono::steady_clock::time_point deadline) {
        if (spill->phase() == detail::Spill::Phase::Spilling) spill->endInput();
        if (!spill->step(deadline)) return over;
        keptLines = spill->keptLines();
        over = Status::Finished;
        return over;
    }

    template <typename Lines>
    Status stepLines(std::chrono::steady_clock::time_point deadline) {
        bool handledOne = false;
        unsigned sinceClock = 0;
        for (;;) {
            if (blockPos == blockUsed) {
                flushBatch();
                if (endOfInput) {
                    if (!pending.empty()) {
                        // The last line has no line break; a CR at its end stays in it.
                        if (!handleLine<Lines>(pending, false)) return finish(Status::LineTooLong);
                        pending.clear();
                    }
                    if (spill) {
                        inputEnded = true;
                        closeInput();
                        return over;
                    }
                    return finish(store.size() ? Status::Finished : Status::NoKeptLine);
                }
                switch (readBlock(deadline)) {
                    case Read::Done:
                        break;
                    case Read::Later:
                        return over;
                    case Read::Failed:
                        return finish(Status::ReadError);
                }
                if (handledOne && (std::chrono::steady_clock::now() >= deadline ||
                                   (spill && spill->writesBehind())))
                    return over;
                continue;
            }
            const char* from = blockData + blockPos;
            const std::size_t left = blockUsed - blockPos;
            const char* lf = Lines::findLf(from, from + left);
            if (!lf) {
                pending.append(from, left);
                blockPos = blockUsed;
                if (pendingTooLong()) {
                    ++linesRead;
                    return finish(Status::LineTooLong);
                }
                continue;
            }
            std::string_view line(from, static_cast<std::size_t>(lf - from));
            blockPos += line.size() + Lines::kUnit;
            const bool inBlock = pending.empty();
            if (!inBlock) {
                pending.append(line);
                line = pending;
            }
            if (Lines::endsWithCr(line)) line.remove_suffix(Lines::kUnit);
            if (!handleLine<Lines>(line, inBlock)) return finish(Status::LineTooLong);
            if (!inBlock) {
                pending.clear();
                pendingCountedAt = 0;
            }
            handledOne = true;
            if (++sinceClock == kLinesPerClockCheck) {
                sinceClock = 0;
                if (std::chrono::steady_clock::now() >= deadline ||
                    (spill && spill->writesBehind())) {
                    flushBatch();
                    return over;
                }
            }
        }
    }
};

LineFilter::LineFilter(const platform::TextEncoding& encoding, std::size_t readBlockBytes,
                       unsigned threads)
    : impl_(std::make_unique<Impl>(encoding, readBlockBytes, threads)) {}

LineFilter::~LineFilter() = default;

void LineFilter::setMemoryBudget(std::uint64_t budgetBytes, std::string folder) {
    impl_->budget = budgetBytes;
    impl_->spillFolder = std::move(folder);
    impl_->hasFolder = true;
}

bool LineFilter::open(const std::string& path) {
    impl_->closeInput();
    impl_->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl_->fd < 0) return false;
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(impl_->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return true;
}

LineFilter::Status LineFilter::step(std::chrono::steady_clock::time_point deadline) {
    try {
        return impl_->step(deadline);
    } catch (const std::bad_alloc&) {
        return impl_->finish(Status::OutOfMemory);
    } catch (const detail::SpillError&) {
        return impl_->finish(Status::SpillFailed);
    }
}

LineFilter::Status LineFilter::run() {
    Status s;
    do {
        s = step(std::chrono::steady_clock::time_point::max());
    } while (s == Status::More);
    return s;
}

void LineFilter::close() {
    impl_->closeInput();
}

std::uint64_t LineFilter::linesRead() const {
    return impl_->linesRead;
}

std::uint64_t LineFilter::countedLines() const {
    return impl_->countedLines;
}

std::uint64_t LineFilter::keptLines() const {
    return impl_->spill ? impl_->spill->keptLines() : impl_->keptLines;
}

LineFilter::Phase LineFilter::phase() const {
    return impl_->spill ? phaseOf(impl_->spill->phase()) : Phase::InMemory;
}

void LineFilter::setBeforeEachPieceOutOfCore(std::function<void(Phase)> hook) {
    impl_->beforeEachPieceOutOfCore = std::move(hook);
}

ResultText LineFilter::takeResult() {
    auto store = std::make_unique<ResultText::Store>();
    if (impl_->over == Status::Finished && impl_->spill) {
        store->assembled = impl_->spill->takeResult();
        store->lines = store->assembled->lines();
    } else if (impl_->over == Status::Finished) {
        // The workers' result is also a file already, unless it could not be written.
        if (impl_->parallel) store->assembled = impl_->parallel->takeResultFile();
        static_cast<detail::ResultBytes&>(*store) =
            impl_->parallel ? impl_->parallel->take() : impl_->store.take();
        store->byteOrderMark = byteOrderMarkBytes(impl_->form->form);
    }
    impl_->releaseAll();
    return ResultText(std::move(store));
}

unsigned defaultFilterThreads() {
    const unsigned cores = detail::availableCores();
    return std::min(cores, detail::kMaxShards);
}

int progressBarPosition(std::uint64_t countedLines) {
    return static_cast<int>((countedLines / 100) % 101);
}

}  // namespace dedup
