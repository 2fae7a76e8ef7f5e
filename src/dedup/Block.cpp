/*
 * Supplies zeroed memory from one of three sources, chosen by access and size: the heap for small
 * blocks, a plain page mapping for sequential blocks of a page or more, and an aligned huge-page
 * mapping for the rest. The mapped length doubles as the record of the source, so release picks
 * munmap or std::free by it. Moving empties the source, which leaves one owner to release the
 * memory.
 */
#include "dedup/Block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

namespace dedup::detail {
namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

}  // namespace

Block::Block(std::size_t bytes, Access access) : size_(bytes) {
    if (access == Access::Sequential && bytes >= kPage) {
        const std::size_t rounded = (bytes + kPage - 1) & ~(kPage - 1);
        void* p =
            ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        mapped_ = rounded;
        return;
    }
    if (access == Access::Sequential || bytes < kHugePage) {
        // An empty block still asks for one byte, because calloc may return null for zero and that
        // would pass for failure.
        data_ = static_cast<char*>(std::calloc(bytes ? bytes : 1, 1));
        if (!data_) throw std::bad_alloc();
        return;
    }
    // Map one huge page more than needed and cut the ends off, so the block starts on a huge
    // page boundary.
    const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const std::size_t span = rounded + kHugePage;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    // With 3 MiB asked, rounded is 4 MiB and span 6 MiB; a mapping at 5 MiB gives aligned 6 MiB,
    // so 1 MiB goes from each end.
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t(kHugePage) - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + rounded)
        ::munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
    data_ = reinterpret_cast<char*>(aligned);
    mapped_ = rounded;
#ifdef MADV_HUGEPAGE
    ::madvise(data_, mapped_, MADV_HUGEPAGE);
#endif
}

Block::~Block() {
    free();
}

Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

Block& Block::operator=(Block&& other) noexcept {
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
        ::munmap(data_, mapped_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = mapped_ = 0;
}

}  // namespace dedup::detail
