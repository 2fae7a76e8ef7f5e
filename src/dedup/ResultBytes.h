#pragma once

#include "dedup/Block.h"
#include "dedup/ResultText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dedup::detail {

// One block of the append-only line store. A line never spans two chunks.
struct Chunk {
    Block block;
    std::size_t used = 0;
};

// The bytes of a result file: the input's byte-order mark if it had one, then every kept line
// followed by the line break in the input's form, in chunks.
struct ResultBytes {
    std::string byteOrderMark;
    std::vector<Chunk> chunks;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;  // in the chunks
};

}  // namespace dedup::detail

namespace dedup {

struct ResultText::Store : detail::ResultBytes {};

}  // namespace dedup
