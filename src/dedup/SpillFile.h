#pragma once

#include "dedup/Background.h"
#include "dedup/Block.h"
#include "dedup/TempFile.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dedup::detail {

// A temporary file of a run past its memory budget could not be created, written or read back.
struct SpillError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A working file of a run out of core, in the folder that will hold the result. It is created
// under the program's hidden temporary name and loses that name at once, so it lives only as long
// as it is open: nothing of it is left however the run ends. Throws SpillError.
class SpillFile {
public:
    explicit SpillFile(const std::string& folder);
    int fd() const { return file_.fd(); }

private:
    TempFile file_;
};

// Writes pieces of files on a thread of its own, in the order they are handed over. A write to a
// disk that takes data more slowly than it comes can be held by the kernel for a second or more,
// and the caller, which must look at its clock every few milliseconds, must not be held with it:
// it hands the piece over and only waits, to its deadline, where it must (too much in flight, or
// a file about to be read back). The pieces of a file hold a descriptor of their own until they
// are written, so the caller may close its files at any time. Written buffers are kept for reuse,
// as fresh memory costs a page fault every 4 KiB. The first failure is kept and reported by every
// later wait.
class SpillWrites {
public:
    // At most about `inFlight` bytes handed over and not yet written before behind() says so.
    explicit SpillWrites(std::size_t inFlight);
    // Drops what is not written yet, and waits for the piece being written.
    ~SpillWrites();
    SpillWrites(const SpillWrites&) = delete;
    SpillWrites& operator=(const SpillWrites&) = delete;

    // Writes the first `n` bytes of `piece` at `offset` of the file open as `*fd`, and then (with
    // `writeback`) starts writing them to disk.
    void write(std::shared_ptr<Descriptor> fd, Block piece, std::size_t n, std::uint64_t offset,
               bool writeback);
    // A buffer of `bytes`, a written one where there is one of that size. Throws std::bad_alloc.
    Block buffer(std::size_t bytes);
    // More than the bytes allowed are in flight.
    bool behind() const;
    // Waits until no more than the bytes allowed are in flight (`all`: nothing), or the deadline
    // has passed; true in the first case. Throws SpillError when a write has failed.
    bool wait(std::chrono::steady_clock::time_point deadline, bool all);
    // Runs `hook` on the writes' thread before every write (tests hold the writes with it, as a
    // slow disk would).
    void setBeforeEachWrite(std::function<void()> hook);

private:
    struct Piece {
        std::shared_ptr<Descriptor> fd;
        Block bytes;
        std::size_t size;
        std::uint64_t offset;
        bool writeback;
    };
    void work(std::stop_token stop);

    const std::size_t inFlight_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Piece> queue_;
    std::size_t queued_ = 0;  // bytes, the piece being written included
    std::vector<Block> spare_;
    std::size_t spareBytes_ = 0;
    bool busy_ = false;
    bool failed_ = false;
    std::function<void()> beforeEachWrite_;
    std::jthread thread_;
};

// The flush of a written result file to disk, on a thread of its own, after which the file is only
// read: through a descriptor of its own, the written one closed.
class FlushForReading {
public:
    // Starts the flush on the first call and waits for it until the deadline at most; true once
    // `file` is on disk and closed. Throws SpillError when the flush or the close fails.
    bool wait(TempFile& file, std::chrono::steady_clock::time_point deadline);
    // After wait() returned true.
    Descriptor takeReadFd() { return std::move(readFd_); }

private:
    std::unique_ptr<BackgroundSync> sync_;
    Descriptor readFd_;
};

// Buffered appends to a file from a given offset on, by pwrite, so several writers and readers
// may share one descriptor. Throws SpillError when a write fails (a full disk, a file size
// limit). Given a SpillWrites, it hands every full buffer to it instead of writing it itself;
// its failures then come from the SpillWrites' waits.
class SpillWriter {
public:
    SpillWriter() = default;
    SpillWriter(int fd, std::uint64_t offset, std::size_t bufferBytes,
                SpillWrites* writes = nullptr);
    SpillWriter(SpillWriter&&) noexcept = default;
    SpillWriter& operator=(SpillWriter&&) noexcept = default;

    void put(const char* bytes, std::size_t n);
    void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
    void putByte(unsigned char byte) {
        if (used_ == buffer_.size()) flush();
        buffer_.data()[used_++] = static_cast<char>(byte);
    }
    // A line as one record: its length (4 bytes, in the processor's order), then its bytes.
    void putRecord(std::string_view line);
    // One bit, the first in the lowest bit of each byte.
    void putBit(bool bit) {
        bits_ |= static_cast<unsigned char>(bit) << bitCount_;
        if (++bitCount_ == 8) {
            putByte(bits_);
            bits_ = 0;
            bitCount_ = 0;
        }
    }
    // Ends the bits with a partly filled last byte.
    void padBits() {
        if (bitCount_) putByte(bits_);
        bits_ = 0;
        bitCount_ = 0;
    }
    void flush();
    // Forgets everything put from `offset` on (not before the writer's start).
    void rewind(std::uint64_t offset);
    // The offset after everything put so far.
    std::uint64_t end() const { return at_ + used_; }
    // Also start writing every flushed piece to disk at once (for the result file).
    void startWritebackAsItGoes() { writeback_ = true; }

private:
    void writeAt(const char* bytes, std::size_t n, std::uint64_t offset);
    void handOver(Block bytes, std::size_t n);

    int fd_ = -1;
    SpillWrites* writes_ = nullptr;
    std::shared_ptr<Descriptor> own_;  // fd_ for the pieces handed to writes_
    std::uint64_t at_ = 0;             // the file offset of the buffer's first byte
    Block buffer_;
    std::size_t used_ = 0;
    unsigned char bits_ = 0;
    unsigned bitCount_ = 0;
    bool writeback_ = false;
};

// Buffered reads of the bytes [from, to) of a file, by pread. Throws SpillError when a read fails
// or the file ends early.
class SpillReader {
public:
    SpillReader() = default;
    SpillReader(int fd, std::uint64_t from, std::uint64_t to, std::size_t bufferBytes);
    SpillReader(SpillReader&&) noexcept = default;
    SpillReader& operator=(SpillReader&&) noexcept = default;

    bool atEnd() const { return pos_ == end_ && next_ == to_; }
    // Up to `max` records as SpillWriter::putRecord wrote them, at least one unless the range is
    // read whole; the views stay valid until the next call.
    std::size_t records(std::string_view* out, std::size_t max);
    // One record; the view stays valid until the next call.
    std::string_view record() {
        std::string_view r;
        if (!records(&r, 1)) throw SpillError("a spill file ended early");
        return r;
    }
    unsigned char byte() {
        if (pos_ == end_ && !fill(1)) throw SpillError("a spill file ended early");
        return static_cast<unsigned char>(buffer_.data()[pos_++]);
    }
    bool bit() {
        if (bitCount_ == 0) {
            bits_ = byte();
            bitCount_ = 8;
        }
        const bool b = bits_ & 1;
        bits_ >>= 1;
        --bitCount_;
        return b;
    }

private:
    // Makes at least `need` bytes readable at pos_, moving what is left to the front and growing
    // the buffer for a long record. False when the range ends first.
    bool fill(std::size_t need);

    int fd_ = -1;
    std::uint64_t next_ = 0;  // the file offset of the first byte not yet read
    std::uint64_t to_ = 0;
    Block buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    unsigned char bits_ = 0;
    unsigned bitCount_ = 0;
};

}  // namespace dedup::detail
