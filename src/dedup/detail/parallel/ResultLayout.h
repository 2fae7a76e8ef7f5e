#pragma once

#include "dedup/detail/ResultBytes.h"
#include "dedup/detail/TableSlot.h"
#include "dedup/detail/parallel/ChunkWork.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dedup::detail::parallel {

// The kept lines of the run in input order: each chunk's region of the result, laid out in
// chunk order in large blocks, into which the chunk's gather copies its kept lines (and, when
// the run writes them, its removed lines into the chunk's own buffer). After the chunks' regions
// come those of the exclude lists' lines, which shards name as they name kept lines.
class ResultLayout {
public:
    ResultLayout(std::uint64_t chunks, unsigned shards, const KeptBreak& lineBreak,
                 const ResultBytes* seen, bool removedLines);

    // The region of the exclude lists' chunk `c`, in places.
    std::uint64_t seenRegion(std::size_t c) const { return 2 * chunks_ + c; }

    // Lays out the regions of a chunk whose every line is decided. Gathers are claimed in chunk
    // order, so the result's bytes are laid out in order here, under the run's lock, and the
    // copies can run in parallel. Throws std::bad_alloc.
    void place(ChunkWork& cw);
    // Copies the chunk's kept lines into its regions, in input order, and notes each one's place
    // in its entry.
    void gather(ChunkWork& cw) const;

    const std::vector<ResultRef>& refs() const { return refs_; }
    ResultBytes& result() { return result_; }
    // Cuts the result right after `headEnd`, where the kept line that passed the budget ends.
    void trimTo(const char* headEnd, std::uint64_t lines);

private:
    // The result bytes of the chunk's last kept line.
    std::size_t lastKeptSize(const ChunkWork& cw) const;

    const std::uint64_t chunks_;
    const unsigned shards_;
    const KeptBreak& break_;
    const bool removedLines_;
    std::vector<ResultRef> refs_;  // two per chunk, written when its gather is claimed
    ResultBytes result_;
    // The last result chunk takes further regions; how many were made so far.
    bool filling_ = false;
    std::size_t blocks_ = 0;
};

}  // namespace dedup::detail::parallel
