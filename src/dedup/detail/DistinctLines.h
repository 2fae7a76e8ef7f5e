#pragma once

#include "dedup/detail/Block.h"
#include "dedup/detail/LineTable.h"
#include "dedup/detail/TableSlot.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace dedup::detail {

// The distinct lines of one part of a run out of core, within a memory limit: an append-only
// store of the lines (each as its length and its bytes) and a line table of narrow slots whose
// places are a chunk of the store and an offset in it.
class DistinctLines {
public:
    // `seed` picks the hash (each level of parts has its own); `limit` bounds the store and the
    // table together in bytes, 0 for no bound.
    DistinctLines(std::uint64_t seed, std::uint64_t limit);
    DistinctLines(const DistinctLines&) = delete;
    DistinctLines& operator=(const DistinctLines&) = delete;

    // Looks up lines[0..n) in order and keeps those not seen before; isNew[i] tells which were.
    // False when that would take memory past the limit (or places past what a slot can name):
    // the set is spent then. Throws std::bad_alloc.
    bool insertBatch(const std::string_view* lines, std::size_t n, bool* isNew);
    // Makes the table large enough for `lines` lines at once, if the limit allows. Before the
    // first insert.
    void reserve(std::uint64_t lines);

    std::uint64_t size() const { return table_.size(); }
    // The memory it holds now.
    std::uint64_t footprint() const { return footprint_; }

private:
    struct Batch;
    const char* at(std::uint64_t place) const;
    // False when the limit does not allow a table of `capacity` slots.
    bool growTo(std::size_t capacity);
    // The place of a copy of `line`, or ~0 when over the limit.
    std::uint64_t append(std::string_view line);
    bool allows(std::uint64_t more) const { return !limit_ || footprint_ + more <= limit_; }

    struct Chunk {
        Block block;
        std::size_t used = 0;
    };

    const std::uint64_t seed_;
    const std::uint64_t limit_;
    std::vector<Chunk> chunks_;
    std::size_t regularChunks_ = 0;
    LineTable<NarrowSlot> table_{3, 4};
    std::uint64_t footprint_ = 0;
};

}  // namespace dedup::detail
