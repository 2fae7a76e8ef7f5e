/*
 * Carries spilled bytes to files and back. SpillWriter gathers small pieces in a buffer and passes
 * full buffers to SpillWrites, whose one thread writes them in queue order, or writes them itself
 * when it was given no SpillWrites. Each piece carries its own file offset, so the shared file
 * position is not used. Bytes can be read back only after the writer's flush() and, with a
 * SpillWrites, a wait() for all of them; SpillReader then takes a byte range and cuts it into
 * length-prefixed records.
 */
#include "dedup/SpillFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dedup::detail {
namespace {

constexpr auto kInOrder = Block::Access::Sequential;

}  // namespace

// Without a name, the file lives as long as a descriptor to it is open, and the system frees its
// space after the last close, even if the process dies.
SpillFile::SpillFile(const std::string& folder) {
    if (!file_.createIn(folder, true)) throw SpillError("cannot create a spill file");
    file_.removeName();
}

SpillWrites::SpillWrites(std::size_t inFlight)
    : inFlight_(inFlight), thread_([this](std::stop_token stop) { work(stop); }) {}

// Pieces still queued are dropped unwritten; one already being written is finished first. The stop
// is requested before the queue is cleared, so the thread takes no further piece.
SpillWrites::~SpillWrites() {
    thread_.request_stop();
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }
    changed_.notify_all();
}

// Only queues the piece and does not hold the caller back when too much is in flight: callers
// check behind() or wait(). The shared descriptor keeps the file open until the piece is written.
void SpillWrites::write(std::shared_ptr<Descriptor> fd, Block piece, std::size_t n,
                        std::uint64_t offset, bool writeback) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Piece{std::move(fd), std::move(piece), n, offset, writeback});
        queued_ += n;
    }
    changed_.notify_all();
}

Block SpillWrites::buffer(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = spare_.size(); i-- > 0;) {
            // Only an exact size match is reused, since writers take the buffer's size as their
            // capacity.
            if (spare_[i].size() != bytes) continue;
            Block b = std::move(spare_[i]);
            spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
            spareBytes_ -= bytes;
            return b;
        }
    }
    return Block(bytes, Block::Access::Sequential);
}

bool SpillWrites::behind() const {
    std::lock_guard lock(mutex_);
    // A failure counts as being behind, which leads the caller to wait(), where it is thrown.
    return queued_ > inFlight_ || failed_;
}

bool SpillWrites::wait(std::chrono::steady_clock::time_point deadline, bool all) {
    std::unique_lock lock(mutex_);
    const auto enough = [&] { return failed_ || (all ? queued_ == 0 : queued_ <= inFlight_); };
    // The largest time point means no deadline and takes the untimed wait.
    if (deadline == std::chrono::steady_clock::time_point::max())
        changed_.wait(lock, enough);
    else
        changed_.wait_until(lock, deadline, enough);
    // Checked after a timeout too. Nothing here clears failed_, so each later wait throws as well.
    if (failed_) throw SpillError("cannot write a spill file");
    return enough();
}

void SpillWrites::setBeforeEachWrite(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    beforeEachWrite_ = std::move(hook);
}

void SpillWrites::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [&] { return !queue_.empty(); });
        if (stop.stop_requested()) return;
        Piece p = std::move(queue_.front());
        queue_.pop_front();
        // After a failure, pieces are still taken and counted off but not written, so queued_
        // keeps falling.
        const bool skip = failed_;
        const std::function<void()> before = beforeEachWrite_;
        lock.unlock();
        if (before) before();
        bool ok = true;
        if (!skip) {
            const char* bytes = p.bytes.data();
            std::size_t n = p.size;
            std::uint64_t at = p.offset;
            while (n) {
                const ssize_t w = ::pwrite(p.fd->get(), bytes, n, static_cast<off_t>(at));
                if (w < 0 && errno == EINTR) continue;
                // Zero bytes written is a failure too; retrying could loop forever. A short write
                // goes on: 60 of 100 bytes leaves 40 at offset + 60.
                if (w <= 0) {
                    ok = false;
                    break;
                }
                bytes += w;
                n -= static_cast<std::size_t>(w);
                at += static_cast<std::uint64_t>(w);
            }
            // Only starts writing the pages to disk and ignores the outcome; it does not make the
            // data durable.
            if (ok && p.writeback && p.size)
                ::sync_file_range(p.fd->get(), static_cast<off_t>(p.offset),
                                  static_cast<off_t>(p.size), SYNC_FILE_RANGE_WRITE);
        }
        // Released outside the lock, as this may be the last reference and closing can be slow,
        // and before the piece is counted as done.
        p.fd.reset();
        lock.lock();
        queued_ -= p.size;
        // As many buffers are kept as may be in flight, those written last.
        spareBytes_ += p.bytes.size();
        spare_.push_back(std::move(p.bytes));
        // With a limit of 100 and three spares of 40 bytes, the sum of 120 drops the oldest and
        // leaves 80. A single buffer above the limit empties the list.
        while (spareBytes_ > inFlight_) {
            spareBytes_ -= spare_.front().size();
            spare_.erase(spare_.begin());
        }
        if (!ok) failed_ = true;
        changed_.notify_all();
    }
}

// The first call starts the sync; a call after a missed deadline waits for that same sync.
bool FlushForReading::wait(TempFile& file, std::chrono::steady_clock::time_point deadline) {
    if (!sync_) sync_ = std::make_unique<BackgroundSync>(file.fd());
    if (!sync_->wait(deadline)) return false;
    if (!sync_->succeeded()) throw SpillError("cannot flush the result file");
    // Duplicated before the close, so the file stays readable while closeFile() can still report
    // an error.
    readFd_ = Descriptor(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0));
    if (readFd_.get() < 0) throw SpillError("cannot keep the result file open");
    if (!file.closeFile()) throw SpillError("cannot close the result file");
    return true;
}

SpillWriter::SpillWriter(int fd, std::uint64_t offset, std::size_t bufferBytes, SpillWrites* writes)
    : fd_(fd),
      writes_(writes),
      at_(offset),
      buffer_(std::max<std::size_t>(bufferBytes, 16), kInOrder) {}

// Leaves at_ alone; callers advance it afterwards.
void SpillWriter::writeAt(const char* bytes, std::size_t n, std::uint64_t offset) {
    const std::uint64_t start = offset;
    while (n) {
        const ssize_t w = ::pwrite(fd_, bytes, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw SpillError("cannot write a spill file");
        bytes += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    if (writeback_ && offset > start)
        ::sync_file_range(fd_, static_cast<off_t>(start), static_cast<off_t>(offset - start),
                          SYNC_FILE_RANGE_WRITE);
}

void SpillWriter::flush() {
    if (!used_) return;
    if (writes_) {
        // The new buffer is fetched first: if that allocation throws, the gathered bytes are still
        // in place.
        Block next = writes_->buffer(buffer_.size());
        handOver(std::move(buffer_), used_);
        buffer_ = std::move(next);
    } else {
        writeAt(buffer_.data(), used_, at_);
    }
    at_ += used_;
    used_ = 0;
}

void SpillWriter::handOver(Block bytes, std::size_t n) {
    // One duplicate serves all pieces of this writer, so fd_ may be closed while some are still
    // queued.
    if (!own_) {
        const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throw SpillError("cannot keep a spill file open");
        own_ = std::make_shared<Descriptor>(fd);
    }
    writes_->write(own_, std::move(bytes), n, at_, writeback_);
}

void SpillWriter::put(const char* bytes, std::size_t n) {
    if (n <= buffer_.size() - used_) {
        if (n) std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
        return;
    }
    // Earlier bytes must go first, as at_ is where the buffer starts. With 16 bytes of room and 10
    // used, 6 more fit exactly; 7 more flush the 10 and start the next buffer.
    flush();
    if (n >= buffer_.size()) {
        // Long pieces go straight to the file.
        if (writes_) {
            // Copied because the caller's bytes need not outlive this call.
            Block copy = writes_->buffer(n);
            std::memcpy(copy.data(), bytes, n);
            handOver(std::move(copy), n);
        } else {
            writeAt(bytes, n, at_);
        }
        at_ += n;
        return;
    }
    std::memcpy(buffer_.data(), bytes, n);
    used_ = n;
}

// A record is a 32-bit length in native byte order, then the bytes: "abc" takes 7. Lines must be
// shorter than 4 GiB. A record that does not fit may be split between two writes.
void SpillWriter::putRecord(std::string_view line) {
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

void SpillWriter::rewind(std::uint64_t offset) {
    bits_ = 0;
    bitCount_ = 0;
    // The offset lies in the buffer: with at_ 100 and 30 bytes used, rewinding to 110 keeps 10. An
    // offset past the end changes nothing.
    if (offset >= at_) {
        used_ = std::min<std::size_t>(used_, static_cast<std::size_t>(offset - at_));
        return;
    }
    // What was already written from there on stays in the file, to be written over.
    at_ = offset;
    used_ = 0;
}

SpillReader::SpillReader(int fd, std::uint64_t from, std::uint64_t to, std::size_t bufferBytes)
    : fd_(fd),
      next_(from),
      to_(std::max(from, to)),
      buffer_(std::max<std::size_t>(std::min<std::uint64_t>(bufferBytes, to_ - from), 16),
              kInOrder) {}

// Makes `need` unread bytes contiguous from pos_, or returns false when the range ends first,
// keeping what is left. It may move or replace the buffer, which invalidates views into it.
bool SpillReader::fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    const std::size_t left = end_ - pos_;
    if (need > buffer_.size()) {
        // Doubling keeps regrowth rare: from 16 bytes, a need of 20 gives 32, a need of 50 gives
        // 50.
        Block bigger(std::max(need, 2 * buffer_.size()), kInOrder);
        if (left) std::memcpy(bigger.data(), buffer_.data() + pos_, left);
        buffer_ = std::move(bigger);
    } else if (left && pos_) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, left);
    }
    pos_ = 0;
    end_ = left;
    while (end_ < need && next_ < to_) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - end_, to_ - next_));
        const ssize_t n = ::pread(fd_, buffer_.data() + end_, want, static_cast<off_t>(next_));
        if (n < 0 && errno == EINTR) continue;
        // End of file before to_ is an error as well: the whole range must have been written.
        if (n <= 0) throw SpillError("cannot read a spill file");
        end_ += static_cast<std::size_t>(n);
        next_ += static_cast<std::uint64_t>(n);
    }
    return end_ >= need;
}

// The views stay valid until the next call. For a nonzero `max`, 0 means the range is used up.
std::size_t SpillReader::records(std::string_view* out, std::size_t max) {
    std::size_t n = 0;
    while (n < max) {
        std::uint32_t size;
        if (end_ - pos_ < sizeof size) {
            // Only an empty batch may move the buffer: the views handed out point into it.
            if (n) break;
            if (!fill(sizeof size)) {
                // Nothing left is a regular end; one to three stray bytes are a cut-off length.
                if (end_ == pos_) return 0;
                throw SpillError("a spill file ends inside a record");
            }
        }
        std::memcpy(&size, buffer_.data() + pos_, sizeof size);
        if (end_ - pos_ < sizeof size + size) {
            // pos_ still points at this record's length, so the next call reads it again from
            // there.
            if (n) break;
            if (!fill(sizeof size + size)) throw SpillError("a spill file ends inside a record");
        }
        out[n++] = std::string_view(buffer_.data() + pos_ + sizeof size, size);
        pos_ += sizeof size + size;
    }
    return n;
}

}  // namespace dedup::detail
