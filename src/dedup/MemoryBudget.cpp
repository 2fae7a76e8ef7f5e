#include "dedup/MemoryBudget.h"

#include "platform/Memory.h"

namespace dedup {

std::uint64_t defaultMemoryBudget() {
    const std::uint64_t physical = platform::physicalMemoryBytes();
    // A machine that does not tell gets a budget that fits anywhere.
    if (physical == 0) return std::uint64_t(1) << 30;
    return physical / 2;
}

}  // namespace dedup
