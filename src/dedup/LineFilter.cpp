#include "dedup/LineFilter.h"

#include "dedup/Block.h"
#include "dedup/LineStore.h"
#include "platform/TextEncoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace dedup {
namespace {

// How many lines are handled between two looks at the clock.
constexpr unsigned kLinesPerClockCheck = 256;
// A line that has not ended yet is only known to be too long once its bytes hold clearly more
// characters than allowed: its last bytes may be the start of a character cut by the block end.
constexpr std::size_t kPartialCharSlack = 16;

}  // namespace

struct LineFilter::Impl {
    Impl(const platform::TextEncoding& enc, std::size_t blockBytes)
        : encoding(enc), blockSize(blockBytes ? blockBytes : kDefaultReadBlockBytes) {}
    ~Impl() { closeInput(); }

    const platform::TextEncoding& encoding;
    const std::size_t blockSize;
    int fd = -1;
    bool endOfInput = false;
    detail::Block block;
    std::size_t blockUsed = 0;
    std::size_t blockPos = 0;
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

    void closeInput() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void releaseAll() noexcept {
        batched = 0;
        store.release();
        std::string().swap(pending);
        block = detail::Block();
        blockUsed = blockPos = 0;
    }

    // Ends the run with `status`; only a finished run keeps its lines.
    Status finish(Status status) {
        over = status;
        closeInput();
        if (status != Status::Finished) releaseAll();
        return status;
    }

    void flushBatch() {
        if (!batched) return;
        keptLines += store.insertBatch(batch, batched);
        batched = 0;
    }

    // False when the line ends the run (it is too long). A line that does not stay where it is
    // until the batch is flushed is looked up at once (`inBlock` false).
    bool handleLine(std::string_view line, bool inBlock) {
        ++linesRead;
        if (line.empty()) {
            ++countedLines;
            return true;
        }
        // A character takes at least one byte, so only a longer line can hold too many.
        if (line.size() > kMaxLineChars && encoding.countChars(line) > kMaxLineChars) return false;
        if (seenNonEmpty)
            ++countedLines;
        else
            seenNonEmpty = true;
        if (inBlock) {
            batch[batched++] = line;
            if (batched == detail::LineStore::kBatch) flushBatch();
        } else {
            flushBatch();
            if (store.insert(line)) ++keptLines;
        }
        return true;
    }

    // Reads the next block; false on a read error.
    bool readBlock() {
        if (!block.data()) block = detail::Block(blockSize, detail::Block::Access::Sequential);
        for (;;) {
            const ssize_t n = ::read(fd, block.data(), blockSize);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            blockUsed = static_cast<std::size_t>(n);
            blockPos = 0;
            if (n == 0) endOfInput = true;
            return true;
        }
    }

    // True when the unfinished line already holds more characters than any line may.
    bool pendingTooLong() {
        if (pending.size() <= kMaxLineChars + kPartialCharSlack) return false;
        // Count again only after the line has doubled, so a long line costs linear time.
        if (pendingCountedAt && pending.size() < 2 * pendingCountedAt) return false;
        pendingCountedAt = pending.size();
        return encoding.countChars(pending) > kMaxLineChars + kPartialCharSlack;
    }

    Status step(std::chrono::steady_clock::time_point deadline) {
        if (over != Status::More) return over;
        if (fd < 0) return finish(Status::ReadError);
        bool handledOne = false;
        unsigned sinceClock = 0;
        for (;;) {
            if (blockPos == blockUsed) {
                flushBatch();
                if (endOfInput) {
                    if (!pending.empty()) {
                        // The last line has no line break; a CR at its end stays in it.
                        if (!handleLine(pending, false)) return finish(Status::LineTooLong);
                        pending.clear();
                    }
                    return finish(store.size() ? Status::Finished : Status::NoKeptLine);
                }
                if (!readBlock()) return finish(Status::ReadError);
                if (handledOne && std::chrono::steady_clock::now() >= deadline) return over;
                continue;
            }
            const char* from = block.data() + blockPos;
            const std::size_t left = blockUsed - blockPos;
            const char* lf = static_cast<const char*>(std::memchr(from, '\n', left));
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
            blockPos += line.size() + 1;
            const bool inBlock = pending.empty();
            if (!inBlock) {
                pending.append(line);
                line = pending;
            }
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!handleLine(line, inBlock)) return finish(Status::LineTooLong);
            if (!inBlock) {
                pending.clear();
                pendingCountedAt = 0;
            }
            handledOne = true;
            if (++sinceClock == kLinesPerClockCheck) {
                sinceClock = 0;
                if (std::chrono::steady_clock::now() >= deadline) {
                    flushBatch();
                    return over;
                }
            }
        }
    }
};

LineFilter::LineFilter(const platform::TextEncoding& encoding, std::size_t readBlockBytes)
    : impl_(std::make_unique<Impl>(encoding, readBlockBytes)) {}

LineFilter::~LineFilter() = default;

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
    return impl_->keptLines;
}

ResultText LineFilter::takeResult() {
    auto store = std::make_unique<ResultText::Store>();
    if (impl_->over == Status::Finished)
        static_cast<detail::ResultBytes&>(*store) = impl_->store.take();
    impl_->releaseAll();
    return ResultText(std::move(store));
}

int progressBarPosition(std::uint64_t countedLines) {
    return static_cast<int>((countedLines / 100) % 101);
}

}  // namespace dedup
