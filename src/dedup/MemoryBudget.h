#pragma once

#include <cstdint>

namespace dedup {

// What a kept line costs in memory besides its bytes and its line break: its share of the line
// store's table, also while the table doubles. A run whose kept lines need more than its memory
// budget by this measure goes on out of core.
inline constexpr std::uint64_t kBudgetBytesPerKeptLine = 48;

// The budget of a run unless one is given: half of the machine's physical memory.
std::uint64_t defaultMemoryBudget();

}  // namespace dedup
