/*
 * Moves the bytes of work files between memory and disk. A BufferedWriter gathers small appends in
 * one buffer and either writes it itself or hands it to WriteBehind, whose single thread takes
 * pieces from a queue; a BufferedReader later reads a range back and splits it into records. One
 * mutex and one condition variable guard the queue, the byte counts, the spare buffers and the
 * failure flag. With a WriteBehind, bytes are in the file only after the writer's flush() and then
 * drain().
 */
#include "dedup/detail/WorkFiles.h"

#include "dedup/detail/RunStop.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dedup::detail {
namespace {

constexpr auto kInOrder = Block::Access::Sequential;

}  // namespace

// The thread starts in the initializer list and uses the mutex, queue and counters at once, so
// thread_ has to stay the last member declared.
WriteBehind::WriteBehind(std::size_t inFlight, std::stop_token stop)
    : inFlight_(inFlight),
      runStop_(std::move(stop)),
      thread_([this](std::stop_token own) { work(own); }) {}

WriteBehind::~WriteBehind() {
    thread_.request_stop();
    // Outlives the lock and the join below, so files and buffers are released without the mutex
    // held.
    std::deque<Piece> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }
    changed_.notify_all();
    thread_ = std::jthread();  // joins
}

// The wait yields false only when the run is stopped while the condition is still unmet; if there
// is room already, a stop goes unnoticed here. A failure ends the wait too, whatever is queued.
void WriteBehind::waitUntil(std::unique_lock<std::mutex>& lock, std::size_t most) {
    if (!changed_.wait(lock, runStop_, [&] { return failed_ || queued_ <= most; }))
        throw RunStopped();
    if (failed_) throw platform::FileError("cannot write a work file");
}

void WriteBehind::write(std::shared_ptr<platform::File> file, Block piece, std::size_t n,
                        std::uint64_t offset, bool writeback) {
    {
        std::unique_lock lock(mutex_);
        // The limit is tested before `n` is added, so one piece may overshoot it: with a limit of
        // 8 MiB and 8 MiB queued, a 4 MiB piece still enters and makes 12. A piece larger than the
        // limit therefore cannot wait forever.
        waitUntil(lock, inFlight_);
        queue_.push_back(Piece{std::move(file), std::move(piece), n, offset, writeback});
        queued_ += n;
    }
    changed_.notify_all();
}

Block WriteBehind::buffer(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        // From the back, where work() puts the buffer written last. Only an exact size matches.
        for (std::size_t i = spare_.size(); i-- > 0;) {
            if (spare_[i].size() != bytes) continue;
            Block b = std::move(spare_[i]);
            spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
            spareBytes_ -= bytes;
            return b;
        }
    }
    return Block(bytes, kInOrder);
}

void WriteBehind::drain() {
    std::unique_lock lock(mutex_);
    // An empty queue would not be enough: work() lowers queued_ only after a piece is written, so
    // zero also covers the one in its hands.
    waitUntil(lock, 0);
}

void WriteBehind::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [&] { return !queue_.empty(); });
        // Tested even when pieces are queued: a stop leaves them unwritten.
        if (stop.stop_requested()) return;
        Piece p = std::move(queue_.front());
        queue_.pop_front();
        // After a failure, later pieces are still taken and counted off, but not written.
        const bool skip = failed_;
        lock.unlock();
        bool ok = true;
        if (!skip) {
            try {
                for (std::size_t done = 0; done < p.size;) {
                    const std::size_t n = std::min(p.size - done, kWritePieceBytes);
                    p.file->writeAt(p.bytes.data() + done, n, p.offset + done);
                    done += n;
                }
                if (p.writeback) p.file->startWriteback(p.offset, p.size);
            } catch (const platform::FileError&) {
                ok = false;
            }
        }
        // The last piece of a closed file closes it, here rather than where the work goes on.
        p.file.reset();
        lock.lock();
        queued_ -= p.size;
        // As many buffers are kept as may be in flight, those written last.
        spareBytes_ += p.bytes.size();
        // queued_ counts the bytes to write, spareBytes_ the whole buffer: a 4 MiB buffer holding
        // 3 MiB takes 3 off the one and adds 4 to the other.
        spare_.push_back(std::move(p.bytes));
        while (spareBytes_ > inFlight_) {
            spareBytes_ -= spare_.front().size();
            spare_.erase(spare_.begin());
        }
        if (!ok) failed_ = true;
        changed_.notify_all();
    }
}

BufferedWriter::BufferedWriter(std::shared_ptr<platform::File> file, std::uint64_t offset,
                               std::size_t bufferBytes, WriteBehind* writes)
    : file_(std::move(file)),
      writes_(writes),
      at_(offset),
      buffer_(std::max<std::size_t>(bufferBytes, 16), kInOrder) {}

void BufferedWriter::writeOut(const char* bytes, std::size_t n) {
    file_->writeAt(bytes, n, at_);
    if (writeback_) file_->startWriteback(at_, n);
    at_ += n;
}

void BufferedWriter::handOver(Block bytes, std::size_t n) {
    writes_->write(file_, std::move(bytes), n, at_, writeback_);
    // Advances at handover, before the bytes are written, so the next piece gets its offset
    // without waiting.
    at_ += n;
}

void BufferedWriter::flush() {
    if (!used_) return;
    if (writes_) {
        // Fetched before the full buffer is given away: if the allocation throws, buffer_ and
        // used_ are still intact.
        Block next = writes_->buffer(buffer_.size());
        handOver(std::move(buffer_), used_);
        buffer_ = std::move(next);
    } else {
        writeOut(buffer_.data(), used_);
    }
    used_ = 0;
}

void BufferedWriter::put(const char* bytes, std::size_t n) {
    if (n <= buffer_.size() - used_) {
        if (n) std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
        return;
    }
    // What is buffered goes first, which keeps the file in order and makes at_ the offset of the
    // new bytes.
    flush();
    if (n >= buffer_.size()) {
        // Long pieces go straight out.
        if (writes_) {
            // The thread writes after this call has returned, when the caller's bytes may be gone,
            // so it gets a copy.
            Block copy = writes_->buffer(n);
            std::memcpy(copy.data(), bytes, n);
            handOver(std::move(copy), n);
        } else {
            writeOut(bytes, n);
        }
        return;
    }
    std::memcpy(buffer_.data(), bytes, n);
    used_ = n;
}

void BufferedWriter::putRecord(std::string_view line) {
    const auto size = static_cast<std::uint32_t>(line.size());
    if (sizeof size + line.size() <= buffer_.size() - used_) {
        std::memcpy(buffer_.data() + used_, &size, sizeof size);
        if (!line.empty()) std::memcpy(buffer_.data() + used_ + sizeof size, line.data(), size);
        used_ += sizeof size + line.size();
        return;
    }
    put(reinterpret_cast<const char*>(&size), sizeof size);
    put(line);
}

void BufferedWriter::putRecord(std::string_view line, std::string_view key) {
    const auto lineSize = static_cast<std::uint32_t>(line.size());
    if (key.size() == line.size() && std::memcmp(key.data(), line.data(), key.size()) == 0)
        key = {};
    // Line "AB" with key "ab" gives size 2 + 2 + 4 = 8, twelve bytes in the file; with key "AB"
    // the key is left out and size is 6. The line's length comes last, where a reader finds it
    // from the record's end.
    const auto size = static_cast<std::uint32_t>(line.size() + key.size() + sizeof lineSize);
    if (sizeof size + size <= buffer_.size() - used_) {
        char* to = buffer_.data() + used_;
        std::memcpy(to, &size, sizeof size);
        std::memcpy(to + sizeof size, line.data(), line.size());
        if (!key.empty()) std::memcpy(to + sizeof size + line.size(), key.data(), key.size());
        std::memcpy(to + sizeof size + size - sizeof lineSize, &lineSize, sizeof lineSize);
        used_ += sizeof size + size;
        return;
    }
    put(reinterpret_cast<const char*>(&size), sizeof size);
    put(line);
    put(key);
    put(reinterpret_cast<const char*>(&lineSize), sizeof lineSize);
}

void BufferedWriter::rewind(std::uint64_t offset) {
    bits_ = 0;
    bitCount_ = 0;
    // With at_ 100 and used_ 50, rewind(120) keeps 20 buffered bytes, while rewind(80) empties the
    // buffer and continues at 80. Pieces already handed over are written in order, so the newer
    // bytes land on top of them.
    if (offset >= at_) {
        used_ = std::min<std::size_t>(used_, static_cast<std::size_t>(offset - at_));
        return;
    }
    // What was already written from there on stays in the file, to be written over.
    at_ = offset;
    used_ = 0;
}

BufferedReader::BufferedReader(std::shared_ptr<platform::File> file, std::uint64_t from,
                               std::uint64_t to, std::size_t bufferBytes)
    : file_(std::move(file)),
      next_(from),
      to_(std::max(from, to)),
      buffer_(std::max<std::size_t>(std::min<std::uint64_t>(bufferBytes, to_ - from), 16),
              kInOrder) {}

bool BufferedReader::fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    const std::size_t left = end_ - pos_;
    if (need > buffer_.size()) {
        // At least doubled, so that a series of ever longer records does not reallocate for each.
        Block bigger(std::max(need, 2 * buffer_.size()), kInOrder);
        if (left) std::memcpy(bigger.data(), buffer_.data() + pos_, left);
        buffer_ = std::move(bigger);
    } else if (left && pos_) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, left);
    }
    pos_ = 0;
    end_ = left;
    // A read may return less than asked for, hence the loop. Each asks for all that fits, not just
    // `need`, but nothing beyond to_.
    while (end_ < need && next_ < to_) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, to_ - next_));
        const std::size_t n = file_->readAt(buffer_.data() + end_, want, next_);
        if (n == 0) throw platform::FileError("a work file ended early");
        end_ += n;
        next_ += n;
    }
    return end_ >= need;
}

// If the buffer holds two whole records and half of a third, this returns two; the next call
// starts with n at 0, so it may move the half to the front and read the rest.
std::size_t BufferedReader::records(std::string_view* out, std::size_t max) {
    std::size_t n = 0;
    while (n < max) {
        std::uint32_t size;
        if (end_ - pos_ < sizeof size) {
            // Only an empty batch may move the buffer: the views handed out point into it.
            if (n) break;
            if (!fill(sizeof size)) {
                // No byte left means the range ended between records; one to three left are a cut
                // length.
                if (end_ == pos_) return 0;
                throw platform::FileError("a work file ends inside a record");
            }
        }
        std::memcpy(&size, buffer_.data() + pos_, sizeof size);
        if (end_ - pos_ < sizeof size + size) {
            if (n) break;
            // pos_ is still at the length, so the size asked for includes its four bytes.
            if (!fill(sizeof size + size))
                throw platform::FileError("a work file ends inside a record");
        }
        out[n++] = std::string_view(buffer_.data() + pos_ + sizeof size, size);
        pos_ += sizeof size + size;
    }
    return n;
}

}  // namespace dedup::detail
