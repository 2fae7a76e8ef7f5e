#include "dedup/MemoryBudget.h"

#include <unistd.h>

namespace dedup {

std::uint64_t defaultMemoryBudget() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    // A machine that does not tell gets a budget that fits anywhere.
    if (pages <= 0 || pageSize <= 0) return std::uint64_t(1) << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 2;
}

}  // namespace dedup
