#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Zeroed memory mapped from the system, whole pages: given back whole when unmapped, never kept
// in a heap. With `hugePages` the block starts on a huge page boundary and is marked for huge
// pages where the system has them, which saves most page faults and address translation misses
// of random reads. Returns the start and sets `mapped` to the bytes to unmap later. Throws
// std::bad_alloc.
char* mapMemory(std::size_t bytes, bool hugePages, std::size_t& mapped);
void unmapMemory(char* start, std::size_t mapped) noexcept;

// Has the system give the zeroed memory [start, start + bytes) its pages now, as a first write
// would. Memory whose first touch is a read (a table being probed) is otherwise mapped to the
// shared zero page first and replaced at the first write, which on many cores costs a flush of
// every core's address translations each time.
void populateForWriting(char* start, std::size_t bytes) noexcept;

inline constexpr std::size_t kPageBytes = 4096;
inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// The machine's physical memory in bytes; 0 when the system does not tell.
std::uint64_t physicalMemoryBytes();

// How many cores this process may run on (at least 1).
unsigned usableCores();

}  // namespace platform
