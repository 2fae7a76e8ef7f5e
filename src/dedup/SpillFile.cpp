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

SpillFile::SpillFile(const std::string& folder) {
    if (!file_.createIn(folder, true)) throw SpillError("cannot create a spill file");
    file_.removeName();
}

SpillWriter::SpillWriter(int fd, std::uint64_t offset, std::size_t bufferBytes)
    : fd_(fd), at_(offset), buffer_(std::max<std::size_t>(bufferBytes, 16), kInOrder) {}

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
    writeAt(buffer_.data(), used_, at_);
    at_ += used_;
    used_ = 0;
}

void SpillWriter::put(const char* bytes, std::size_t n) {
    if (n <= buffer_.size() - used_) {
        if (n) std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
        return;
    }
    flush();
    if (n >= buffer_.size()) {
        // Long pieces go straight to the file.
        writeAt(bytes, n, at_);
        at_ += n;
        return;
    }
    std::memcpy(buffer_.data(), bytes, n);
    used_ = n;
}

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

bool SpillReader::fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    const std::size_t left = end_ - pos_;
    if (need > buffer_.size()) {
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
        if (n <= 0) throw SpillError("cannot read a spill file");
        end_ += static_cast<std::size_t>(n);
        next_ += static_cast<std::uint64_t>(n);
    }
    return end_ >= need;
}

std::size_t SpillReader::records(std::string_view* out, std::size_t max) {
    std::size_t n = 0;
    while (n < max) {
        std::uint32_t size;
        if (end_ - pos_ < sizeof size) {
            // Only an empty batch may move the buffer: the views handed out point into it.
            if (n) break;
            if (!fill(sizeof size)) {
                if (end_ == pos_) return 0;
                throw SpillError("a spill file ends inside a record");
            }
        }
        std::memcpy(&size, buffer_.data() + pos_, sizeof size);
        if (end_ - pos_ < sizeof size + size) {
            if (n) break;
            if (!fill(sizeof size + size)) throw SpillError("a spill file ends inside a record");
        }
        out[n++] = std::string_view(buffer_.data() + pos_ + sizeof size, size);
        pos_ += sizeof size + size;
    }
    return n;
}

}  // namespace dedup::detail
