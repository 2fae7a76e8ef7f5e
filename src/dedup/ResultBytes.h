#pragma once

#include "dedup/AssembledResult.h"
#include "dedup/Block.h"
#include "dedup/ResultText.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The kept lines in memory, or, after a run out of core, the result file on disk.
struct ResultText::Store : detail::ResultBytes {
    std::unique_ptr<detail::AssembledResult> assembled;
};

}  // namespace dedup
