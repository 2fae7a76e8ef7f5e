/*
 * Owns one zeroed piece of memory, taken from the system when large and from the heap when small.
 * mapped_ records which it was, so free() can give it back the same way, and moves carry it along
 * with the pointer.
 */
#include "dedup/detail/Block.h"

#include "platform/Memory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace dedup::detail {

Block::Block(std::size_t bytes, Access access) : size_(bytes) {
    const bool mapped = access == Access::Sequential ? bytes >= platform::kPageBytes
                                                     : bytes >= platform::kHugePageBytes;
    if (mapped) {
        data_ = platform::mapMemory(bytes, access == Access::Random, mapped_);
        return;
    }
    // calloc zeroes the memory as the class promises; asking for at least one byte keeps a null
    // result meaning failure, even for an empty block.
    data_ = static_cast<char*>(std::calloc(bytes ? bytes : 1, 1));
    if (!data_) throw std::bad_alloc();
}

void Block::populate() noexcept {
    // A block on huge pages takes few faults however it is first touched.
    if (!mapped_ && data_) platform::populateForWriting(data_, size_);
}

Block::~Block() {
    free();
}

Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Block& Block::operator=(Block&& other) noexcept {
    // Without this check, assigning a block to itself would free its own memory first.
    if (this != &other) {
        free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

void Block::free() noexcept {
    if (!data_) return;
    if (mapped_)
        platform::unmapMemory(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = mapped_ = 0;
}

}  // namespace dedup::detail
