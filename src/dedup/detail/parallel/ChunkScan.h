#pragma once

#include "dedup/TextForm.h"
#include "dedup/detail/LineForms.h"
#include "dedup/detail/parallel/ChunkWork.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <stop_token>

namespace dedup::detail::parallel {

// Where the chunks of the input lie and how their lines are read.
struct ChunkGeometry {
    std::uint64_t bodyStart = 0;  // after the byte-order mark
    std::uint64_t end = 0;        // the input's size when the run started
    std::size_t chunk = 0;        // bytes of one chunk, whole units
    unsigned shards = 1;
};

// Reads chunk `seq` of the input into `cw` and splits it into its lines: each line that starts
// in the chunk, from its start to its LF however far that is, hashed and listed for its shard.
// A line known to be too long ends the chunk (cw.tooLong). Throws platform::FileError when the
// input cannot be read or ended early, std::bad_alloc, RunStopped.
void scanChunk(platform::File& input, const ChunkGeometry& geometry, const LineLimit& limit,
               TextForm form, ChunkWork& cw, std::uint64_t seq, const std::stop_token& stop);

}  // namespace dedup::detail::parallel
