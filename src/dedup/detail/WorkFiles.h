#pragma once

#include "dedup/detail/Block.h"
#include "platform/Files.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace dedup::detail {

// Files are written this much at a time at most: the system's cache then takes small blocks of
// memory for each write, not whole huge pages, which are slow to come where freed memory goes
// back to a virtual machine's host (the 1 GB run after another program: 0.86 s with 8 MiB
// writes, 0.59 s with these).
inline constexpr std::size_t kWritePieceBytes = std::size_t(1) << 20;

// The run's writer: writes pieces of files on a thread of its own, in the order they are handed
// over, so that writing overlaps the work that makes the pieces. At most about `inFlight` bytes
// are on their way: a write beyond that waits. Written buffers are kept for reuse, as fresh
// memory costs a page fault every 4 KiB. The first failure is kept and reported by every later
// call. A wait ends with RunStopped once the run is asked to stop.
class WriteBehind {
public:
    // Throws std::system_error when the thread cannot be started.
    WriteBehind(std::size_t inFlight, std::stop_token stop);
    // Drops what is not written yet, and waits for the piece being written.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Writes the first `n` bytes of `piece` at `offset` of `file`, and then (with `writeback`)
    // starts writing them to disk. Throws platform::FileError when an earlier write failed.
    void write(std::shared_ptr<platform::File> file, Block piece, std::size_t n,
               std::uint64_t offset, bool writeback);
    // A buffer of `bytes`, a written one where there is one of that size. Throws std::bad_alloc.
    Block buffer(std::size_t bytes);
    // Waits until everything handed over is written. Throws platform::FileError when a write
    // failed.
    void drain();

private:
    struct Piece {
        std::shared_ptr<platform::File> file;
        Block bytes;
        std::size_t size;
        std::uint64_t offset;
        bool writeback;
    };
    void work(std::stop_token stop);
    void waitUntil(std::unique_lock<std::mutex>& lock, std::size_t most);

    const std::size_t inFlight_;
    const std::stop_token runStop_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Piece> queue_;
    std::size_t queued_ = 0;  // bytes, the piece being written included
    std::vector<Block> spare_;
    std::size_t spareBytes_ = 0;
    bool failed_ = false;
    std::jthread thread_;
};

// Buffered appends to a file from a given offset on, by positioned writes, so several writers and
// readers may share one file. Given a WriteBehind, it hands every full buffer to it instead of
// writing it itself. Throws platform::FileError when a write fails (a full disk).
class BufferedWriter {
public:
    BufferedWriter() = default;
    BufferedWriter(std::shared_ptr<platform::File> file, std::uint64_t offset,
                   std::size_t bufferBytes, WriteBehind* writes = nullptr);
    BufferedWriter(BufferedWriter&&) noexcept = default;
    BufferedWriter& operator=(BufferedWriter&&) noexcept = default;

    void put(const char* bytes, std::size_t n);
    void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
    void putByte(unsigned char byte) {
        if (used_ == buffer_.size()) flush();
        buffer_.data()[used_++] = static_cast<char>(byte);
    }
    // A line as one record: its length (4 bytes, in the processor's order), then its bytes.
    void putRecord(std::string_view line);
    // A line and its key as one record: the line, the key (nothing when it is the line itself)
    // and the line's length (4 bytes) as the record's bytes (keyedRecord() reads them).
    void putRecord(std::string_view line, std::string_view key);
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
    void writeOut(const char* bytes, std::size_t n);
    void handOver(Block bytes, std::size_t n);

    std::shared_ptr<platform::File> file_;
    WriteBehind* writes_ = nullptr;
    std::uint64_t at_ = 0;  // the file offset of the buffer's first byte
    Block buffer_;
    std::size_t used_ = 0;
    unsigned char bits_ = 0;
    unsigned bitCount_ = 0;
    bool writeback_ = false;
};

// A record of putRecord(line, key): the line and its key.
struct KeyedRecord {
    std::string_view line;
    std::string_view key;
};
inline KeyedRecord keyedRecord(std::string_view record) {
    std::uint32_t lineSize;
    std::memcpy(&lineSize, record.data() + record.size() - sizeof lineSize, sizeof lineSize);
    const std::string_view line = record.substr(0, lineSize);
    const std::string_view key =
        record.substr(lineSize, record.size() - sizeof lineSize - lineSize);
    return {line, key.empty() ? line : key};
}

// Buffered reads of the bytes [from, to) of a file, by positioned reads. Throws
// platform::FileError when a read fails or the file ends early.
class BufferedReader {
public:
    BufferedReader() = default;
    BufferedReader(std::shared_ptr<platform::File> file, std::uint64_t from, std::uint64_t to,
                   std::size_t bufferBytes);
    BufferedReader(BufferedReader&&) noexcept = default;
    BufferedReader& operator=(BufferedReader&&) noexcept = default;

    bool atEnd() const { return pos_ == end_ && next_ == to_; }
    // Up to `max` records as BufferedWriter::putRecord wrote them, at least one unless the range
    // is read whole; the views stay valid until the next call.
    std::size_t records(std::string_view* out, std::size_t max);
    // One record; the view stays valid until the next call.
    std::string_view record() {
        std::string_view r;
        if (!records(&r, 1)) throw platform::FileError("a work file ended early");
        return r;
    }
    unsigned char byte() {
        if (pos_ == end_ && !fill(1)) throw platform::FileError("a work file ended early");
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

    std::shared_ptr<platform::File> file_;
    std::uint64_t next_ = 0;  // the file offset of the first byte not yet read
    std::uint64_t to_ = 0;
    Block buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    unsigned char bits_ = 0;
    unsigned bitCount_ = 0;
};

}  // namespace dedup::detail
