#pragma once

#include "dedup/LineKey.h"
#include "dedup/TextForm.h"
#include "dedup/detail/LineForms.h"
#include "dedup/detail/parallel/ChunkWork.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <vector>

namespace dedup::detail::parallel {

// One input of the run, read with positioned reads only.
struct Segment {
    platform::File* file = nullptr;
    std::uint64_t bodyStart = 0;   // after the byte-order mark
    std::uint64_t end = 0;         // the end of its whole units when the run started
    std::uint64_t firstChunk = 0;  // the run's number of its first chunk
};

// Where the chunks of the inputs lie and how their lines are read. Chunks are numbered across the
// inputs in order; none spans two, and each input's first chunk starts a line.
struct ChunkGeometry {
    std::vector<Segment> inputs;
    std::size_t chunk = 0;  // bytes of one chunk, whole units
    std::uint64_t chunks = 0;
    unsigned shards = 1;
    bool loneCr = false;

    // The input of chunk `seq`.
    std::size_t inputOf(std::uint64_t seq) const;
};

// Reads chunk `seq` of the inputs into `cw` and splits it into its lines: each line that starts
// in the chunk, from its start to its break however far that is, hashed (its key's hash, given
// `key`) and listed for its shard. A line known to be too long ends the chunk (cw.tooLong).
// Throws platform::FileError when the input cannot be read or ended early, std::bad_alloc,
// RunStopped.
void scanChunk(const ChunkGeometry& geometry, const LineLimit& limit, TextForm form, LineKey* key,
               ChunkWork& cw, std::uint64_t seq, const std::stop_token& stop);

}  // namespace dedup::detail::parallel
