#pragma once

#include <cstddef>

namespace dedup::detail {

// Zeroed memory of a fixed size. Large blocks come straight from the system, aligned to and
// marked for huge pages: the line store and its table are read at random places, and huge pages
// save most of the page faults and address translation misses that causes. Pages that are never
// touched take no memory.
class Block {
public:
    Block() = default;
    // Throws std::bad_alloc.
    explicit Block(std::size_t bytes);
    ~Block();
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void free() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped from the system, 0 for a heap block
};

}  // namespace dedup::detail
