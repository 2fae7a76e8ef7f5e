#pragma once

#include <cstddef>

namespace dedup::detail {

// Zeroed memory of a fixed size. Pages that are never touched take no memory.
class Block {
public:
    enum class Access {
        // Read at random places, like the line store and its table: a large block is aligned to
        // and marked for huge pages.
        Random,
        // Filled and read in order, like a read buffer: page aligned, as the kernel's copy into
        // a buffer a few bytes past a page boundary can be several times slower.
        Sequential,
    };

    Block() = default;
    // Throws std::bad_alloc.
    explicit Block(std::size_t bytes, Access access = Access::Random);
    ~Block();
    Block(Block&& other) noexcept;
    Block& operator=(Block&& other) noexcept;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // Gives the block its pages now, as a first write would (platform::populateForWriting).
    void populate() noexcept;

private:
    void free() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;  // bytes mapped from the system, 0 for a heap block
};

}  // namespace dedup::detail
