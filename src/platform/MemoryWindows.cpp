// Memory on Windows: VirtualAlloc gives zeroed pages; large pages would need a privilege that
// ordinary users lack, so a block for random reads gets ordinary pages too.
#include "platform/Memory.h"

#include <windows.h>

#include <bit>
#include <cstring>
#include <new>
#include <thread>

namespace platform {

char* mapMemory(std::size_t bytes, bool, std::size_t& mapped) {
    const std::size_t rounded = (bytes + kPageBytes - 1) & ~(kPageBytes - 1);
    void* p = VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
    mapped = rounded;
    return static_cast<char*>(p);
}

void unmapMemory(char* start, std::size_t) noexcept {
    if (start) VirtualFree(start, 0, MEM_RELEASE);
}

void populateForWriting(char* start, std::size_t bytes) noexcept {
    // A first write gives every page at once.
    std::memset(start, 0, bytes);
}

std::uint64_t physicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys;
}

unsigned usableCores() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

}  // namespace platform
