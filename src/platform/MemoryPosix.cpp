/*
 * Maps zeroed memory straight from the kernel and reports the machine's memory and usable cores.
 * The caller keeps the start and the size that mapMemory sets, and hands both to unmapMemory.
 * populateForWriting belongs before the block holds data, since its fallback overwrites the block
 * with zeros.
 */
#include "platform/Memory.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

namespace platform {

char* mapMemory(std::size_t bytes, bool hugePages, std::size_t& mapped) {
    const std::size_t unit = hugePages ? kHugePageBytes : kPageBytes;
    // The mask needs a power of two as the unit: 5000 bytes become 8192 with 4096-byte pages.
    const std::size_t rounded = (bytes + unit - 1) & ~(unit - 1);
    // For huge pages one more is mapped, and the ends cut off so the block starts on a boundary.
    const std::size_t span = hugePages ? rounded + kHugePageBytes : rounded;
    void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mapped = rounded;
    if (!hugePages) return static_cast<char*>(p);
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    // With start 0x300000 and 2 MiB rounded, this gives 0x400000: 1 MiB is unmapped before it and
    // 1 MiB from 0x600000 on.
    const std::uintptr_t aligned =
        (start + kHugePageBytes - 1) & ~(std::uintptr_t(kHugePageBytes) - 1);
    if (aligned > start) ::munmap(p, aligned - start);
    const std::uintptr_t end = start + span;
    if (end > aligned + rounded)
        ::munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<char*>(aligned);
}

void unmapMemory(char* start, std::size_t mapped) noexcept {
    if (start) ::munmap(start, mapped);
}

void populateForWriting(char* start, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    const auto at = reinterpret_cast<std::uintptr_t>(start);
    if (at % kPageBytes == 0 && bytes % kPageBytes == 0 &&
        ::madvise(start, bytes, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    std::memset(start, 0, bytes);
}

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This fails where the kernel's mask is larger than cpu_set_t; the library's count, which may
    // be 0, is used then.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace platform
