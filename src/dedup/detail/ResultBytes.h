#pragma once

#include "dedup/detail/Block.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dedup::detail {

// One block of kept lines. A line never spans two chunks.
struct Chunk {
    Block block;
    std::size_t used = 0;
};

// Kept lines in the result file's bytes: each followed by the line break in the input's form,
// in input order, in chunks.
struct ResultBytes {
    std::vector<Chunk> chunks;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;  // in the chunks
};

}  // namespace dedup::detail
