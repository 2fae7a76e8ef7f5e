#pragma once

#include <cstdint>

namespace dedup::detail {

// What a run has read and decided so far, on any path.
struct LineCounts {
    std::uint64_t linesRead = 0;
    std::uint64_t countedLines = 0;  // all but the first non-empty line
    std::uint64_t keptLines = 0;     // in the store, or the head of the run out of core
    std::uint64_t emptyLines = 0;    // empty, or blank once trimmed
    std::uint64_t bytesRead = 0;     // of the inputs
};

}  // namespace dedup::detail
